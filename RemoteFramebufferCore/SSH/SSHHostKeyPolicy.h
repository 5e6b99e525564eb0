#pragma once

#include "SSH/SSHHostKey.h"
#include "SSH/SSHKnownHosts.h"
#include "SSH/SSHKnownHostsFile.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// The question put to the user about a host key that is not the pinned one.
struct SSHHostKeyChallenge {
    std::string host;
    uint16_t port = 0;
    SSHHostKey presented;
    SSHHostKeyVerdict verdict;  // unknown or changed, never trusted

    bool operator==(const SSHHostKeyChallenge&) const = default;
};

enum class SSHTrustDecision { trustAndRemember, trustOnce, refuse };

// How an SSH tunnel decides about the server's host key: a pinned key that matches is accepted
// without asking; otherwise `decide` is asked. Without a known-hosts file every key is unknown and
// nothing is remembered.
//
// Threads: `decide` is called on the tunnel's own thread, may block as long as the user needs, and
// must be safe to call from any thread.
struct SSHHostKeyPolicy {
    using Decide = std::function<SSHTrustDecision(const SSHHostKeyChallenge&)>;

    enum class Acceptance { accepted, refused, unreadable };

    std::optional<SSHKnownHostsFile> knownHosts;
    Decide decide;

    SSHHostKeyPolicy(std::optional<SSHKnownHostsFile> knownHostsFile, Decide decideCallback)
        : knownHosts(std::move(knownHostsFile)), decide(std::move(decideCallback)) {}

    // Decides about the key `presentedOpenSSH` shown by host:port (as the route names them). A key
    // whose fingerprint cannot be computed is `unreadable` without asking. Throws
    // SSHKnownHostsFile::Failure when the record cannot be read; the user is not asked then.
    Acceptance evaluate(const std::string& host, uint16_t port, const std::string& presentedOpenSSH) const;
};
