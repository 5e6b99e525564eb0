#pragma once

#include "SSH/SSHHostKey.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// What a presented host key is, measured against the pinned one.
struct SSHHostKeyVerdict {
    enum class Kind { trusted, unknown, changed };

    Kind kind = Kind::unknown;
    std::optional<SSHHostKey> pinned;  // changed only: the key pinned before

    static SSHHostKeyVerdict trusted() { return {Kind::trusted, std::nullopt}; }
    static SSHHostKeyVerdict unknown() { return {Kind::unknown, std::nullopt}; }
    static SSHHostKeyVerdict changed(SSHHostKey pinnedKey) { return {Kind::changed, std::move(pinnedKey)}; }

    bool isAutomaticallyTrusted() const { return kind == Kind::trusted; }
    bool operator==(const SSHHostKeyVerdict&) const = default;
};

// The pinned host keys, one per host and port ("host:port", host lower-cased, never bracketed).
struct SSHKnownHosts {
    static constexpr int currentVersion = 1;

    int version = currentVersion;
    std::map<std::string, SSHHostKey> keys;

    static std::string key(const std::string& host, uint16_t port);

    std::optional<SSHHostKey> hostKey(const std::string& host, uint16_t port) const;
    void remember(const SSHHostKey& hostKey, const std::string& host, uint16_t port);
    bool forget(const std::string& host, uint16_t port);
    SSHHostKeyVerdict verdict(const SSHHostKey& presented, const std::string& host, uint16_t port) const;

    bool operator==(const SSHKnownHosts&) const = default;
};
