/*
 * Finds, reads, decodes, encodes and writes the saved-connections document, and turns each failure
 * into text for the user. load reads the raw bytes and treats a missing file as an empty
 * inventory. decode checks that the text is a JSON object, then checks the version, then reads the
 * whole document, and every decoding error becomes Kind::damaged. save writes a hidden temporary
 * file in the same folder with owner-only permissions, renames it over the document, then syncs
 * the folder. A Failure computes its what() text once, when it is built.
 */
#include "Connections/ConnectionInventoryFile.h"

#include <cstdlib>
#include <cstdio>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "Connections/FileBytes.h"
#include "Connections/JSONMember.h"

ConnectionInventoryFile::Failure ConnectionInventoryFile::Failure::unsupportedVersion(int64_t found,
                                                                                      int64_t supported) {
    // The path stays empty for this kind; only the two version numbers are filled in.
    return Failure(Kind::unsupportedVersion, {}, found, supported);
}

ConnectionInventoryFile::Failure::Failure(Kind kind, std::string path, int64_t found, int64_t supported)
    : kind_(kind), path_(std::move(path)), found_(found), supported_(supported) {
    // what() returns the standalone sentence. It is built here, once, from the fields just set.
    text_ = errorDescription();
}

std::string ConnectionInventoryFile::Failure::description() const {
    switch (kind_) {
    case Kind::unreadable: return "the file at " + path_ + " could not be read.";
    case Kind::unwritable: return "the file at " + path_ + " could not be written.";
    case Kind::damaged:
        return "the file at " + path_ +
               " is damaged, so this app cannot read it. Nothing has been changed, and if you save a connection, a "
               "copy of the damaged file will be kept first.";
    case Kind::unsupportedVersion:
        // decode builds this kind only when found exceeds supported, so from decode this first
        // wording is the one used, e.g. found 2 and supported 1 give "(format 2; this one reads
        // 1)".
        if (found_ > supported_)
            return "the file was written by a newer version of this app (format " + std::to_string(found_) +
                   "; this one reads " + std::to_string(supported_) + "). Nothing has been changed.";
        return "the file is in format " + std::to_string(found_) + ", which this app does not read (it expects " +
               std::to_string(supported_) + "). Nothing has been changed.";
    case Kind::noApplicationSupportDirectory: return "this system has no user data folder to keep them in.";
    }
    // Reached only for a Kind value that no case names.
    return {};
}

std::string ConnectionInventoryFile::Failure::errorDescription() const {
    switch (kind_) {
    case Kind::unreadable:
        return "Your saved connections could not be read. Nothing has been changed or deleted. (" + path_ + ")";
    case Kind::unwritable:
        return "Your saved connections could not be written, so that change was not kept. (" + path_ + ")";
    case Kind::damaged:
        return "Your saved connections could not be read, because the file is damaged. Nothing has been changed or "
               "deleted. (" +
               path_ + ")";
    case Kind::unsupportedVersion:
        return "Your saved connections were written by a newer version of this app and cannot be read safely, so "
               "they have been left untouched. Update the app to open them. (File version " +
               std::to_string(found_) + "; this app reads " + std::to_string(supported_) + ".)";
    case Kind::noApplicationSupportDirectory:
        return "Saved connections cannot be reached, because this computer has no user data folder available to "
               "the app.";
    }
    return {};
}

std::optional<std::filesystem::path> ConnectionInventoryFile::applicationSupportDirectory(
    const EnvironmentLookup& environment) {
    // A relative or empty value is not usable: it would put the file wherever the app was started.
    if (auto dataHome = environment("XDG_DATA_HOME"); dataHome && !dataHome->empty() && dataHome->front() == '/')
        return std::filesystem::path(*dataHome);
    if (auto home = environment("HOME"); home && !home->empty() && home->front() == '/')
        return std::filesystem::path(*home) / ".local" / "share";
    return std::nullopt;
}

ConnectionInventoryFile ConnectionInventoryFile::inDefaultLocation(const std::string& directoryName,
                                                                   const std::string& fileName) {
    // The default lookup reads the process environment. An unset variable gives none, and a
    // variable set to nothing gives an empty string, which applicationSupportDirectory rejects.
    return inDefaultLocation(directoryName, fileName, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

ConnectionInventoryFile ConnectionInventoryFile::inDefaultLocation(const std::string& directoryName,
                                                                   const std::string& fileName,
                                                                   const EnvironmentLookup& environment) {
    const auto folder = applicationSupportDirectory(environment);
    // Thrown before any path is built, and nothing on disk is touched.
    if (!folder) throw Failure::noApplicationSupportDirectory();
    return ConnectionInventoryFile(*folder / directoryName / fileName);
}

ConnectionInventory ConnectionInventoryFile::decode(std::span<const uint8_t> bytes, const std::string& path) {
    // The non-throwing parse turns a syntax error into a discarded value. A valid JSON value that
    // is not an object, such as an array, is treated as damaged too.
    const auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded() || !json.is_object()) throw Failure::damaged(path);

    // The version is judged before anything else, so a newer file is reported as newer even when
    // the rest of it means nothing to this program.
    int64_t version = 0;
    // A version that requireInt64 rejects (missing, null or not an integer) makes the whole file
    // damaged.
    try {
        version = JSONMember::requireInt64(json, "version");
    } catch (const ConnectionDecodingError&) {
        throw Failure::damaged(path);
    }
    // Example: version 2 against currentVersion 1 throws unsupportedVersion(2, 1), which has an
    // empty path. A version of 0 or below passes this check and goes on to the full decode.
    if (version > ConnectionInventory::currentVersion)
        throw Failure::unsupportedVersion(version, ConnectionInventory::currentVersion);

    try {
        // One bad entry rejects the whole document; nothing is partly loaded.
        return ConnectionInventory::fromJSON(json);
    } catch (const ConnectionDecodingError&) {
        throw Failure::damaged(path);
    }
}

std::string ConnectionInventoryFile::encode(const ConnectionInventory& inventory) {
    // nlohmann::json keeps object members sorted by name, which fixes the member order on disk.
    return inventory.toJSON().dump(2);
}

ConnectionInventory ConnectionInventoryFile::load() const {
    std::optional<FileBytes::Bytes> bytes;
    try {
        // Any system error while reading is reported as unreadable, with the document's path.
        bytes = FileBytes::readIfPresent(url);
    } catch (const std::system_error&) {
        throw Failure::unreadable(path());
    }
    // A missing file yields an inventory at currentVersion with no connections.
    if (!bytes) return ConnectionInventory();
    return decode(*bytes, path());
}

void ConnectionInventoryFile::save(const ConnectionInventory& inventory) const {
    const auto folder = url.parent_path();
    // The temporary file sits in the same folder as the document, so the folder must exist before
    // the write, and the rename stays within one directory.
    FileBytes::createFolders(folder);
    const std::string text = encode(inventory);

    // A fresh UUID keeps the name from matching an earlier temporary file that was left behind,
    // and the leading dot hides it from ordinary listings.
    const auto temporary = folder / ("." + UUID::make().uuidString() + ".tmp");
    const std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    try {
        FileBytes::writeDurably(temporary, bytes, filePermissions, /*exclusive=*/false);
    } catch (const std::system_error&) {
        FileBytes::removeQuietly(temporary);
        throw Failure::unwritable(path());
    }
    // POSIX rename replaces the target in one step. If it fails, the temporary file is removed and
    // the old document stays as it was.
    if (::rename(temporary.c_str(), url.c_str()) != 0) {
        FileBytes::removeQuietly(temporary);
        throw Failure::unwritable(path());
    }
    // The rename is in place now; a failure to flush the folder must not be reported as a failed
    // save, or a caller would undo work that depends on the new document being there.
    FileBytes::syncFolder(folder);
}

std::optional<uint16_t> ConnectionInventoryFile::currentPermissions() const {
    struct stat status {};
    if (::stat(url.c_str(), &status) != 0) return std::nullopt;
    // The mask keeps the permission bits plus setuid, setgid and sticky, and drops the file-type
    // bits: a regular file with mode 0100600 yields 0600.
    return static_cast<uint16_t>(status.st_mode & 07777);
}
