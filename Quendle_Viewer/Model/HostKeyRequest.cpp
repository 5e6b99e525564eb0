#include "HostKeyRequest.h"

HostKeyRequest HostKeyRequest::from(const SSHHostKeyChallenge& challenge) {
    HostKeyRequest request;
    request.id = UUID::make();
    request.host = challenge.host;
    request.port = challenge.port;
    request.algorithm = challenge.presented.algorithm();
    request.fingerprint = challenge.presented.fingerprint().value_or("unreadable");
    if (challenge.verdict.kind == SSHHostKeyVerdict::Kind::changed) {
        request.previouslyPinned =
            challenge.verdict.pinned ? challenge.verdict.pinned->fingerprint().value_or("unreadable") : "unreadable";
    }
    return request;
}
