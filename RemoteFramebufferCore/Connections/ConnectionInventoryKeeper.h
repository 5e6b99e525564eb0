#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "Connections/ConnectionInventoryFile.h"
#include "Connections/TimeZone.h"

// Guards the connections file so that a file the program could not understand is never silently
// overwritten. After a clean read saves go through; after a newer-version read every save is
// refused; after an unreadable or damaged read the first save keeps an exact copy of the file beside
// it, and only while the file is still the one that failed. Before any read nothing is saved.
//
// Safe to use from several threads: load() and save() run one at a time under `lock_`, disk work
// included. fileHolds() takes only `savedLock_`, so it never waits for disk work. Lock order is
// always `lock_` before `savedLock_`.
class ConnectionInventoryKeeper {
public:
    // Whether the user can reach files by path; it only chooses the wording of the texts.
    struct FileReach {
        enum Value { byPath, notFromOutsideTheApp };
        static constexpr Value thisPlatform = byPath;
    };

    class Refusal : public std::exception {
    public:
        enum class Kind { unsupportedVersion, couldNotKeepACopy, changedSinceRead, notYetRead };

        static Refusal unsupportedVersion(int64_t found, int64_t supported);
        static Refusal couldNotKeepACopy(std::string path) { return Refusal(Kind::couldNotKeepACopy, std::move(path)); }
        static Refusal changedSinceRead(std::string path) { return Refusal(Kind::changedSinceRead, std::move(path)); }
        static Refusal notYetRead() { return Refusal(Kind::notYetRead, {}); }

        Kind kind() const { return kind_; }
        const std::string& path() const { return path_; }
        int64_t found() const { return found_; }
        int64_t supported() const { return supported_; }

        // Lower case, made to follow "Could not save connections: ".
        std::string description(FileReach::Value reach) const;
        std::string description() const { return description(FileReach::thisPlatform); }
        const char* what() const noexcept override { return text_.c_str(); }

        friend bool operator==(const Refusal& a, const Refusal& b) {
            return a.kind_ == b.kind_ && a.path_ == b.path_ && a.found_ == b.found_ && a.supported_ == b.supported_;
        }

    private:
        Refusal(Kind kind, std::string path, int64_t found = 0, int64_t supported = 0);

        Kind kind_;
        std::string path_;
        int64_t found_;
        int64_t supported_;
        std::string text_;
    };

    class SaveOutcome {
    public:
        static SaveOutcome saved() { return SaveOutcome(std::nullopt); }
        static SaveOutcome savedAfterKeepingCopy(std::filesystem::path at) { return SaveOutcome(std::move(at)); }

        // Where the copy of the old file was kept, for savedAfterKeepingCopy.
        const std::optional<std::filesystem::path>& copy() const { return copy_; }
        bool keptCopy() const { return copy_.has_value(); }

        std::optional<std::string> notice(FileReach::Value reach) const;
        std::optional<std::string> notice() const { return notice(FileReach::thisPlatform); }

        friend bool operator==(const SaveOutcome&, const SaveOutcome&) = default;

    private:
        explicit SaveOutcome(std::optional<std::filesystem::path> copy) : copy_(std::move(copy)) {}
        std::optional<std::filesystem::path> copy_;
    };

    using Clock = std::function<std::chrono::system_clock::time_point()>;
    using Writer = std::function<void(const ConnectionInventoryFile&, const ConnectionInventory&)>;

    // `write` defaults to the file's own save(); tests may pass another to make writes fail.
    ConnectionInventoryKeeper(ConnectionInventoryFile file, Clock now, TimeZone timeZone, Writer write = {});

    // Throws ConnectionInventoryFile::Failure.
    ConnectionInventory load();
    // Throws a Refusal or the write's own error.
    SaveOutcome save(const ConnectionInventory& inventory);

    // Whether the file held this connection after the last successful read or save.
    bool fileHolds(const UUID& id) const;

    // A password may be written for a connection only when the saved file holds it, so that no
    // secret outlives a connection that was never saved.
    static bool secretsMayBeWritten(const UUID& id, const std::vector<StoredConnection>& listed,
                                    const ConnectionInventoryKeeper* keeper);

    const ConnectionInventoryFile& file() const { return file_; }

private:
    using Digest = std::array<uint8_t, 32>;
    struct NotYetRead {};
    struct Understood {};
    struct Failed {
        ConnectionInventoryFile::Failure failure;
        std::optional<Digest> seen;  // absent when the bytes could not even be read
    };
    using Reading = std::variant<NotYetRead, Understood, Failed>;

    std::optional<std::filesystem::path> keepCopy(const std::optional<Digest>& seen);
    std::filesystem::path copyCandidate(const std::string& stamp, int n) const;
    void setSaved(std::set<UUID> ids);
    static std::set<UUID> idsOf(const ConnectionInventory& inventory);

    const ConnectionInventoryFile file_;
    const Clock now_;
    const TimeZone timeZone_;
    const Writer write_;

    std::mutex lock_;
    Reading reading_ = NotYetRead{};  // guarded by lock_

    mutable std::mutex savedLock_;
    std::set<UUID> saved_;  // guarded by savedLock_
};
