/*
 * Implements the keeper as a small state machine. load() sets reading_ to NotYetRead, Understood
 * or Failed, and save() consults it. A separate set of ids records what the file held. When the
 * read fails, load keeps a SHA-256 of the bytes that failed. A later save then re-reads the file,
 * checks that its digest still matches, and writes a verified exact copy with a timestamped name
 * before the document is replaced. The helpers in the anonymous namespace choose wording by
 * FileReach. load and save hold lock_ throughout, and setSaved takes savedLock_ inside that lock,
 * which keeps the documented lock order.
 */
#include "Connections/ConnectionInventoryKeeper.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <openssl/evp.h>

#include "Connections/FileBytes.h"

namespace {

using Reach = ConnectionInventoryKeeper::FileReach;

// A one-shot OpenSSL digest. It throws if the call fails or the length is not 32 bytes, so a
// Digest is never compared half-filled.
std::array<uint8_t, 32> sha256(std::span<const uint8_t> bytes) {
    std::array<uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != digest.size())
        throw std::runtime_error("SHA-256 is not available.");
    return digest;
}

// These helpers give matching phrases for the two FileReach values, so each Refusal text reads
// correctly on either kind of platform.
std::string until(Reach::Value reach) {
    return reach == Reach::byPath ? "until the app quits" : "until the app is closed";
}

std::string fileLower(Reach::Value reach, const std::string& path) {
    return reach == Reach::byPath ? "the file at " + path : "the file they are kept in";
}

std::string fileUpper(Reach::Value reach, const std::string& path) {
    return reach == Reach::byPath ? "The file at " + path : "The file they are kept in";
}

std::string reopen(Reach::Value reach) {
    return reach == Reach::byPath
               ? "Quit the app and open it again"
               : "Close the app completely, by swiping it away in the app switcher, and open it again";
}

}  // namespace

// MARK: Refusal

ConnectionInventoryKeeper::Refusal ConnectionInventoryKeeper::Refusal::unsupportedVersion(int64_t found,
                                                                                          int64_t supported) {
    return Refusal(Kind::unsupportedVersion, {}, found, supported);
}

ConnectionInventoryKeeper::Refusal::Refusal(Kind kind, std::string path, int64_t found, int64_t supported)
    : kind_(kind), path_(std::move(path)), found_(found), supported_(supported) {
    // what() uses the wording for this platform.
    text_ = description();
}

std::string ConnectionInventoryKeeper::Refusal::description(FileReach::Value reach) const {
    switch (kind_) {
    case Kind::unsupportedVersion:
        // This reuses the file Failure's lower-case version wording, so both messages say the same
        // thing about formats. For example, found 2 and supported 1 give "...(format 2; this one
        // reads 1). Nothing has been changed. To keep it that way, this change is kept only until
        // the app quits."
        return ConnectionInventoryFile::Failure::unsupportedVersion(found_, supported_).description() +
               " To keep it that way, this change is kept only " + until(reach) + ".";
    case Kind::couldNotKeepACopy:
        return fileLower(reach, path_) +
               " could not be read or copied, so it has not been replaced. Nothing has been changed, and this "
               "change is kept only " +
               until(reach) + ".";
    case Kind::changedSinceRead:
        return "the app has not read them as they are now. " + fileUpper(reach, path_) +
               " has changed since the app opened, or could not be read then and can be now, so it has not been "
               "replaced with a list made before that. Nothing has been changed, and this change is kept only " +
               until(reach) + ". " + reopen(reach) + " to read the file as it is.";
    case Kind::notYetRead:
        return "the saved ones have not finished loading, and saving now would replace them. Try again in a moment.";
    }
    return {};
}

// MARK: SaveOutcome

std::optional<std::string> ConnectionInventoryKeeper::SaveOutcome::notice(FileReach::Value reach) const {
    // A plain save has no notice; only a save that kept a copy tells the user where it went.
    if (!copy_) return std::nullopt;
    if (reach == FileReach::byPath)
        return "Your saved connections could not be read, so the file they were in was copied to " +
               copy_->string() + " before this change was saved. The copy is exactly as the file was.";
    return "Your saved connections could not be read, so an exact copy of the file they were in was kept inside "
           "the app before this change was saved. The Files app cannot show it, and deleting the app deletes it.";
}

// MARK: Keeper

ConnectionInventoryKeeper::ConnectionInventoryKeeper(ConnectionInventoryFile file, Clock now, TimeZone timeZone,
                                                     Writer write)
    : file_(std::move(file)),
      now_(std::move(now)),
      timeZone_(timeZone),
      write_(write ? std::move(write)
                   : Writer([](const ConnectionInventoryFile& f, const ConnectionInventory& d) { f.save(d); })) {}

// Every path sets both reading_ and the saved ids before it returns or throws, so a failed load
// also stops fileHolds from vouching for any id.
ConnectionInventory ConnectionInventoryKeeper::load() {
    std::lock_guard guard(lock_);
    const std::string path = file_.path();

    std::optional<FileBytes::Bytes> bytes;
    try {
        bytes = FileBytes::readIfPresent(file_.url);
    } catch (const std::system_error&) {
        // seen stays absent. A later save then refuses with changedSinceRead if the file exists by
        // then, or writes without a copy if it is gone.
        auto failure = ConnectionInventoryFile::Failure::unreadable(path);
        reading_ = Failed{failure, std::nullopt};
        setSaved({});
        throw failure;
    }
    // A missing file counts as understood, so the next save writes without keeping a copy.
    if (!bytes) {
        reading_ = Understood{};
        setSaved({});
        return ConnectionInventory();
    }
    try {
        auto inventory = ConnectionInventoryFile::decode(*bytes, path);
        reading_ = Understood{};
        setSaved(idsOf(inventory));
        return inventory;
    } catch (const ConnectionInventoryFile::Failure& failure) {
        // Remember exactly which bytes failed, so a later save replaces only those.
        reading_ = Failed{failure, sha256(*bytes)};
        setSaved({});
        // The rethrown Failure is either damaged or unsupportedVersion, and save() treats the two
        // differently.
        throw;
    }
}

ConnectionInventoryKeeper::SaveOutcome ConnectionInventoryKeeper::save(const ConnectionInventory& inventory) {
    std::lock_guard guard(lock_);

    // Before any read the file has not been judged, so writing would risk replacing what is there.
    if (std::holds_alternative<NotYetRead>(reading_)) throw Refusal::notYetRead();
    if (std::holds_alternative<Understood>(reading_)) {
        // If the write throws, reading_ and the saved ids are left as they were.
        write_(file_, inventory);
        setSaved(idsOf(inventory));
        return SaveOutcome::saved();
    }

    const auto& failed = std::get<Failed>(reading_);
    // A newer-version file is refused on every save. reading_ stays Failed, so the refusal repeats
    // until a load succeeds.
    if (failed.failure.kind() == ConnectionInventoryFile::Failure::Kind::unsupportedVersion)
        throw Refusal::unsupportedVersion(failed.failure.found(), failed.failure.supported());

    // keepCopy throws its Refusal before anything is written, so the document is untouched.
    const auto copy = keepCopy(failed.seen);
    try {
        write_(file_, inventory);
    } catch (...) {
        // Remove the copy again, so that retries do not pile up copies.
        if (copy) FileBytes::removeQuietly(*copy);
        throw;
    }
    // Once the new document is written, later saves go straight through without keeping another
    // copy.
    reading_ = Understood{};
    setSaved(idsOf(inventory));
    return copy ? SaveOutcome::savedAfterKeepingCopy(*copy) : SaveOutcome::saved();
}

std::optional<std::filesystem::path> ConnectionInventoryKeeper::keepCopy(const std::optional<Digest>& seen) {
    const std::string path = file_.path();

    std::optional<FileBytes::Bytes> bytes;
    try {
        bytes = FileBytes::readIfPresent(file_.url);
    } catch (const std::system_error&) {
        throw Refusal::couldNotKeepACopy(path);
    }
    if (!bytes) return std::nullopt;  // deleted since: nothing left to lose
    // Either the failed read never got bytes, or the file now differs from what failed. In both
    // cases the file was not judged as it is, so it is not replaced.
    if (!seen || sha256(*bytes) != *seen) throw Refusal::changedSinceRead(path);

    // tm_year counts from 1900 and tm_mon from 0, hence the +1900 and +1 in the stamp.
    const std::tm fields = timeZone_.brokenDown(now_());
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d-%02d%02d%02d", fields.tm_year + 1900, fields.tm_mon + 1,
                  fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);

    // Exclusive creation takes the first free name and never replaces a file, even one that
    // appears between looking and writing.
    static constexpr int attempts = 1000;
    // The first attempt uses the bare stamp; attempts 2 to 1000 add "-n".
    for (int n = 1; n <= attempts; ++n) {
        const auto candidate = copyCandidate(stamp, n);
        try {
            FileBytes::writeDurably(candidate, *bytes, ConnectionInventoryFile::filePermissions, /*exclusive=*/true);
        } catch (const std::system_error& error) {
            // Only a name collision moves on to the next number. Any other write error refuses the
            // save.
            if (error.code() == std::errc::file_exists) continue;
            throw Refusal::couldNotKeepACopy(path);
        }
        // The copy's name must reach the disk before the document is replaced.
        FileBytes::syncFolder(candidate.parent_path());
        // Reading the copy back proves it matches byte for byte. A read error leaves readBack
        // empty and counts as a mismatch.
        std::optional<FileBytes::Bytes> readBack;
        try {
            readBack = FileBytes::readIfPresent(candidate);
        } catch (const std::system_error&) {
        }
        if (!readBack || *readBack != *bytes) {
            FileBytes::removeQuietly(candidate);
            throw Refusal::couldNotKeepACopy(path);
        }
        return candidate;
    }
    // All 1000 names were already taken.
    throw Refusal::couldNotKeepACopy(path);
}

std::filesystem::path ConnectionInventoryKeeper::copyCandidate(const std::string& stamp, int n) const {
    const auto& url = file_.url;
    // Example: for connections.json with stamp S, n 1 gives connections-unreadable-S.json and n 3
    // gives connections-unreadable-S-3.json, in the document's folder.
    const std::string base = url.stem().string();
    const std::string suffix = url.extension().string();  // ".json", or empty
    std::string name = base + "-unreadable-" + stamp;
    if (n > 1) name += "-" + std::to_string(n);
    return url.parent_path() / (name + suffix);
}

bool ConnectionInventoryKeeper::fileHolds(const UUID& id) const {
    // Takes only savedLock_, so it returns without waiting for a load or save that is doing disk
    // work.
    std::lock_guard guard(savedLock_);
    return saved_.contains(id);
}

bool ConnectionInventoryKeeper::secretsMayBeWritten(const UUID& id, const std::vector<StoredConnection>& listed,
                                                    const ConnectionInventoryKeeper* keeper) {
    // With no keeper nothing counts as saved. Otherwise the id must both be in the given list and
    // be held by the file.
    if (!keeper) return false;
    const bool isListed = std::any_of(listed.begin(), listed.end(), [&](auto& c) { return c.id() == id; });
    return isListed && keeper->fileHolds(id);
}

void ConnectionInventoryKeeper::setSaved(std::set<UUID> ids) {
    std::lock_guard guard(savedLock_);
    saved_ = std::move(ids);
}

std::set<UUID> ConnectionInventoryKeeper::idsOf(const ConnectionInventory& inventory) {
    std::set<UUID> ids;
    // Duplicate ids collapse into one member of the set.
    for (const auto& connection : inventory.connections) ids.insert(connection.id());
    return ids;
}
