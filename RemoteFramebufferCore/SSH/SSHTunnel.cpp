/*
 * Builds SSHTunnel failures with their user-facing text, and opens a tunnel by delegating to
 * SSHTunnelSession. open() creates the session and blocks in openAndWait until the handshake
 * settles, is cancelled or runs past the deadline. Only after that does it wrap the session in a
 * transport, so any failure propagates before a transport exists.
 */
#include "SSH/SSHTunnel.h"

#include "SSH/SSHTunnelSession.h"
#include "SSH/SSHTunnelTransport.h"

// Only unreachable and forwardingRefused put the detail into the text. The kinds built by make()
// have an empty detail and a fixed message.
SSHTunnel::Failure::Failure(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {
    switch (kind) {
    case Kind::unreachable: text_ = "The SSH server could not be reached: " + detail_; break;
    case Kind::forwardingRefused: text_ = "The SSH server would not forward the connection: " + detail_; break;
    case Kind::hostKeyRejected: text_ = "The SSH server’s identity was not accepted."; break;
    case Kind::hostKeyUnreadable: text_ = "The SSH server presented a host key that could not be read."; break;
    case Kind::authenticationFailed: text_ = "The SSH server did not accept the user name or password."; break;
    case Kind::closedDuringHandshake: text_ = "The SSH server closed the connection during the handshake."; break;
    case Kind::timedOut: text_ = "The SSH server did not finish connecting in time."; break;
    }
}

SSHTunnel::Failure SSHTunnel::Failure::unreachable(std::string detail) { return Failure(Kind::unreachable, std::move(detail)); }

SSHTunnel::Failure SSHTunnel::Failure::forwardingRefused(std::string detail) {
    return Failure(Kind::forwardingRefused, std::move(detail));
}

SSHTunnel::Failure SSHTunnel::Failure::make(Kind kind) { return Failure(kind, {}); }

std::shared_ptr<SSHTunnelTransport> SSHTunnel::open(const SSHTunnelDestination& destination, const std::string& password,
                                                    SSHHostKeyPolicy policy, double timeout,
                                                    const std::shared_ptr<CancellationToken>& cancellation) {
    // The session is shared because the tunnel's thread holds its own reference to it and may
    // outlive this call.
    auto session = std::make_shared<SSHTunnelSession>(destination, password, std::move(policy), timeout);
    session->openAndWait(cancellation);
    return std::make_shared<SSHTunnelTransport>(std::move(session));
}

int SSHTunnel::activeTunnelThreads() { return SSHTunnelSession::activeThreads(); }
