#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <QMetaType>

#include "Connections/UUID.h"
#include "SSH/SSHHostKeyPolicy.h"

// The question put to the user about an SSH server's key that is not the pinned one.
struct HostKeyRequest {
    UUID id;  // new for each request
    std::string host;
    uint16_t port = 0;
    std::string algorithm;
    std::string fingerprint;                      // SHA-256, or "unreadable"
    std::optional<std::string> previouslyPinned;  // a changed key: the pinned one's fingerprint, or "unreadable"

    static HostKeyRequest from(const SSHHostKeyChallenge& challenge);

    friend bool operator==(const HostKeyRequest&, const HostKeyRequest&) = default;
};

using OptionalHostKeyRequest = std::optional<HostKeyRequest>;
Q_DECLARE_METATYPE(OptionalHostKeyRequest)
