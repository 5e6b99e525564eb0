#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "Connections/ConnectionInventory.h"

// Reads and writes the saved-connections document (connections.json). It holds nothing but the
// document's location: every load() reads the disk afresh and every save() writes a whole new
// document. Whether a save is allowed at all is the inventory keeper's decision. No lock: callers
// serialise their use (the keeper does).
class ConnectionInventoryFile {
public:
    // Mode of every file this type creates: readable and writable by the owner only.
    static constexpr uint16_t filePermissions = 0600;

    class Failure : public std::exception {
    public:
        enum class Kind { unreadable, unwritable, damaged, unsupportedVersion, noApplicationSupportDirectory };

        static Failure unreadable(std::string path) { return Failure(Kind::unreadable, std::move(path)); }
        static Failure unwritable(std::string path) { return Failure(Kind::unwritable, std::move(path)); }
        static Failure damaged(std::string path) { return Failure(Kind::damaged, std::move(path)); }
        static Failure unsupportedVersion(int64_t found, int64_t supported);
        static Failure noApplicationSupportDirectory() { return Failure(Kind::noApplicationSupportDirectory, {}); }

        Kind kind() const { return kind_; }
        const std::string& path() const { return path_; }  // always the document's own path
        int64_t found() const { return found_; }
        int64_t supported() const { return supported_; }

        // Lower case, made to follow a prefix such as "Could not read saved connections: ".
        std::string description() const;
        // A whole sentence for where the failure stands alone.
        std::string errorDescription() const;
        const char* what() const noexcept override { return text_.c_str(); }

        friend bool operator==(const Failure& a, const Failure& b) {
            return a.kind_ == b.kind_ && a.path_ == b.path_ && a.found_ == b.found_ && a.supported_ == b.supported_;
        }

    private:
        Failure(Kind kind, std::string path, int64_t found = 0, int64_t supported = 0);

        Kind kind_;
        std::string path_;
        int64_t found_;
        int64_t supported_;
        std::string text_;
    };

    // Reads one environment variable; none when it is not set.
    using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

    // Wraps a location; nothing is touched on disk.
    explicit ConnectionInventoryFile(std::filesystem::path location) : url(std::move(location)) {}

    // The user's data folder ($XDG_DATA_HOME, else $HOME/.local/share; each only when set to an
    // absolute path), then `directoryName`, then `fileName`. Creates nothing. Throws
    // Failure::noApplicationSupportDirectory when neither variable is usable.
    static ConnectionInventoryFile inDefaultLocation(const std::string& directoryName, const std::string& fileName);
    static ConnectionInventoryFile inDefaultLocation(const std::string& directoryName, const std::string& fileName,
                                                     const EnvironmentLookup& environment);
    static std::optional<std::filesystem::path> applicationSupportDirectory(const EnvironmentLookup& environment);

    // A missing file is an empty document, not an error. Never modifies the disk.
    ConnectionInventory load() const;

    // Writes a whole new document beside the old one and renames it into place, so the document on
    // disk is always either the old or the new version. A failed save leaves the old one in place.
    // Throws Failure::unwritable, or passes on the JSON library's error for text that is not UTF-8.
    void save(const ConnectionInventory& inventory) const;

    // The document's permission bits, or none when they cannot be read.
    std::optional<uint16_t> currentPermissions() const;

    // Steps shared with the keeper, which must see the very bytes it judged.
    // Judges bytes the way load() does: the version first, then the whole document.
    static ConnectionInventory decode(std::span<const uint8_t> bytes, const std::string& path);
    static std::string encode(const ConnectionInventory& inventory);

    std::string path() const { return url.string(); }

    std::filesystem::path url;
};
