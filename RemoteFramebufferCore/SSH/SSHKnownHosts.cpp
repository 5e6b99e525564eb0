/*
 * Keeps the pinned host keys in a map keyed by lower-cased host and port, and classifies a
 * presented key as trusted, unknown or changed against that pin. Lookup, remember and forget all
 * build their map key through key(), so host names that differ only in case share one entry.
 */
#include "SSH/SSHKnownHosts.h"

#include <algorithm>
#include <cctype>

// For example, host "Server.Local" with port 22 gives "server.local:22". The cast to unsigned char
// keeps tolower defined for bytes above 127.
std::string SSHKnownHosts::key(const std::string& host, uint16_t port) {
    std::string lowered = host;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered + ":" + std::to_string(port);
}

std::optional<SSHHostKey> SSHKnownHosts::hostKey(const std::string& host, uint16_t port) const {
    const auto found = keys.find(key(host, port));
    if (found == keys.end()) return std::nullopt;
    return found->second;
}

void SSHKnownHosts::remember(const SSHHostKey& hostKey, const std::string& host, uint16_t port) {
    keys.insert_or_assign(key(host, port), hostKey);
}

bool SSHKnownHosts::forget(const std::string& host, uint16_t port) { return keys.erase(key(host, port)) > 0; }

SSHHostKeyVerdict SSHKnownHosts::verdict(const SSHHostKey& presented, const std::string& host, uint16_t port) const {
    const auto pinned = hostKey(host, port);
    if (!pinned) return SSHHostKeyVerdict::unknown();
    // The comparison is on normalised OpenSSH text, so the same key with a different trailing
    // comment still counts as trusted.
    if (pinned->openSSH() == presented.openSSH()) return SSHHostKeyVerdict::trusted();
    return SSHHostKeyVerdict::changed(*pinned);
}
