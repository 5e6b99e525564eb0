#pragma once

#include "SSH/SSHKnownHosts.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

// known_hosts.json: the pinned SSH host keys, kept beside connections.json. Read afresh for every
// host-key check and replaced atomically (a 0600 temporary file, synced, renamed over the file, and
// the folder synced). A file written by a newer version is never touched.
//
// Threads: no lock. Two checks that remember a key at the same moment each load, add and save; the
// later rename wins.
class SSHKnownHostsFile {
public:
    static constexpr mode_t filePermissions = 0600;
    static constexpr const char* defaultDirectoryName = "RemoteFramebufferClient";
    static constexpr const char* defaultFileName = "known_hosts.json";

    class Failure : public std::exception {
    public:
        enum class Kind { unreadable, unwritable, unsupportedVersion, noApplicationSupportDirectory };

        static Failure unreadable(std::string path);
        static Failure unwritable(std::string path);
        static Failure unsupportedVersion(int found, int supported);
        static Failure noApplicationSupportDirectory();

        Kind kind() const { return kind_; }
        const std::string& path() const { return path_; }
        int found() const { return found_; }
        int supported() const { return supported_; }

        std::string localizedDescription() const { return text_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        explicit Failure(Kind kind);
        void finish();
        Kind kind_;
        std::string path_;
        int found_ = 0;
        int supported_ = 0;
        std::string text_;
    };

    // Reads one environment variable; none when it is not set.
    using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

    explicit SSHKnownHostsFile(std::filesystem::path url) : url_(std::move(url)) {}

    // The user's data folder (the one connections.json lives in: $XDG_DATA_HOME, else
    // $HOME/.local/share), then directoryName, then fileName. Creates nothing. Throws
    // noApplicationSupportDirectory when neither variable gives a usable folder.
    static SSHKnownHostsFile inDefaultLocation(const std::string& directoryName = defaultDirectoryName,
                                               const std::string& fileName = defaultFileName);
    static SSHKnownHostsFile inDefaultLocation(const std::string& directoryName, const std::string& fileName,
                                               const EnvironmentLookup& environment);

    const std::filesystem::path& url() const { return url_; }

    // A fresh record when there is no file. Throws unreadable or unsupportedVersion.
    SSHKnownHosts load() const;
    // Throws unwritable (or a JSON encoding error as it is).
    void save(const SSHKnownHosts& knownHosts) const;
    std::optional<mode_t> currentPermissions() const;

private:
    std::filesystem::path url_;
};
