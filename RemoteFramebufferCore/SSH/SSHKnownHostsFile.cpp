/*
 * Stores the known-hosts record as a JSON document and composes the user-facing text for each
 * failure. load() reads the file if it exists, checks its version and shape, and turns every read
 * or parse error into unreadable, while unsupportedVersion passes through as thrown. save() writes
 * the whole record to a uniquely named temporary file in the same folder, renames it over the
 * target, and then syncs the folder. Each Failure factory sets its fields and calls finish() last
 * to build the message.
 */
#include "SSH/SSHKnownHostsFile.h"

#include "Connections/ConnectionInventoryFile.h"
#include "Connections/FileBytes.h"
#include "Connections/UUID.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

SSHKnownHostsFile::Failure::Failure(Kind kind) : kind_(kind) {}

SSHKnownHostsFile::Failure SSHKnownHostsFile::Failure::unreadable(std::string path) {
    Failure f(Kind::unreadable);
    f.path_ = std::move(path);
    f.finish();
    return f;
}

SSHKnownHostsFile::Failure SSHKnownHostsFile::Failure::unwritable(std::string path) {
    Failure f(Kind::unwritable);
    f.path_ = std::move(path);
    f.finish();
    return f;
}

SSHKnownHostsFile::Failure SSHKnownHostsFile::Failure::unsupportedVersion(int found, int supported) {
    Failure f(Kind::unsupportedVersion);
    f.found_ = found;
    f.supported_ = supported;
    f.finish();
    return f;
}

SSHKnownHostsFile::Failure SSHKnownHostsFile::Failure::noApplicationSupportDirectory() {
    Failure f(Kind::noApplicationSupportDirectory);
    f.finish();
    return f;
}

// This must run after the fields are set, because the text embeds path_, found_ and supported_.
void SSHKnownHostsFile::Failure::finish() {
    switch (kind_) {
    case Kind::unreadable:
        text_ = "The record of known SSH hosts could not be read, so this connection cannot be checked against it. (" +
                path_ + ")";
        break;
    case Kind::unwritable:
        text_ = "The record of known SSH hosts could not be written, so this host was not remembered. (" + path_ + ")";
        break;
    case Kind::unsupportedVersion:
        text_ = "The record of known SSH hosts was written by a newer version of this app and has been left untouched. "
                "(File version " +
                std::to_string(found_) + "; this app reads " + std::to_string(supported_) + ".)";
        break;
    case Kind::noApplicationSupportDirectory:
        text_ = "Known SSH host keys cannot be reached, because this computer has no user data folder available to "
                "the app.";
        break;
    }
}

SSHKnownHostsFile SSHKnownHostsFile::inDefaultLocation(const std::string& directoryName, const std::string& fileName) {
    // The default lookup reads the process environment. The three-argument overload takes any
    // lookup, so the folder can be chosen without touching real variables.
    return inDefaultLocation(directoryName, fileName, [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    });
}

SSHKnownHostsFile SSHKnownHostsFile::inDefaultLocation(const std::string& directoryName, const std::string& fileName,
                                                       const EnvironmentLookup& environment) {
    const auto folder = ConnectionInventoryFile::applicationSupportDirectory(environment);
    if (!folder) throw Failure::noApplicationSupportDirectory();
    return SSHKnownHostsFile(*folder / directoryName / fileName);
}

SSHKnownHosts SSHKnownHostsFile::load() const {
    std::optional<FileBytes::Bytes> contents;
    try {
        // A missing file is not an error: readIfPresent gives none, and load returns a fresh
        // record at the current version.
        contents = FileBytes::readIfPresent(url_);
    } catch (const std::system_error&) {
        throw Failure::unreadable(url_.string());
    }
    if (!contents) return SSHKnownHosts();

    SSHKnownHosts record;
    try {
        const auto document = nlohmann::json::parse(contents->begin(), contents->end());
        const auto& version = document.at("version");
        const auto& keys = document.at("keys");
        // at() throws when a member is missing, and the std::exception handler below turns that
        // into unreadable, the same outcome as a wrong type here.
        if (!version.is_number_integer() || !keys.is_object()) throw Failure::unreadable(url_.string());
        const auto found = version.get<int64_t>();
        if (found > SSHKnownHosts::currentVersion) {
            // The version is read as 64-bit and clamped to INT32_MAX for the message, so a huge
            // number is still reported. The file is not modified on this path.
            throw Failure::unsupportedVersion(found > INT32_MAX ? INT32_MAX : static_cast<int>(found),
                                              SSHKnownHosts::currentVersion);
        }
        record.version = static_cast<int>(found);
        // Entry names are stored as they appear in the file, without passing through
        // SSHKnownHosts::key. Each key text is normalised by the SSHHostKey constructor.
        for (const auto& [name, entry] : keys.items()) {
            const auto& text = entry.at("openSSH");
            if (!text.is_string()) throw Failure::unreadable(url_.string());
            record.keys.insert_or_assign(name, SSHHostKey(text.get<std::string>()));
        }
    } catch (const Failure&) {
        throw;
    } catch (const std::exception&) {
        throw Failure::unreadable(url_.string());
    }
    return record;
}

void SSHKnownHostsFile::save(const SSHKnownHosts& knownHosts) const {
    // The temporary file sits in the target's own folder, so the rename stays on one file system
    // and replaces the file in one step.
    const auto folder = url_.parent_path();
    FileBytes::createFolders(folder);

    nlohmann::json keys = nlohmann::json::object();
    for (const auto& [name, key] : knownHosts.keys) keys[name] = {{"openSSH", key.openSSH()}};
    const nlohmann::json document = {{"version", knownHosts.version}, {"keys", keys}};
    const std::string text = document.dump(2) + "\n";  // object keys come out sorted

    // A random name, opened exclusively, keeps a concurrent save from writing into this temporary
    // file.
    const auto temporary = folder / ("." + UUID::make().uuidString() + ".tmp");
    try {
        FileBytes::writeDurably(temporary, {reinterpret_cast<const uint8_t*>(text.data()), text.size()},
                                filePermissions, /*exclusive=*/true);
    } catch (const std::system_error&) {
        // The partial temporary file is removed before the failure is reported, so a failed save
        // leaves no stray file.
        FileBytes::removeQuietly(temporary);
        throw Failure::unwritable(url_.string());
    }
    // rename replaces the old file atomically: a reader sees either the previous record or the new
    // one.
    if (::rename(temporary.c_str(), url_.c_str()) != 0) {
        FileBytes::removeQuietly(temporary);
        throw Failure::unwritable(url_.string());
    }
    // Syncing the folder makes the rename itself durable.
    FileBytes::syncFolder(folder);
}

std::optional<mode_t> SSHKnownHostsFile::currentPermissions() const {
    struct stat info {};
    if (::stat(url_.c_str(), &info) != 0) return std::nullopt;
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    // The result is none when stat fails, for example when the file does not exist.
    return info.st_mode & 07777;
}
