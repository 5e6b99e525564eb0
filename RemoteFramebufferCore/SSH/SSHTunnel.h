#pragma once

#include "Routes/CancellationToken.h"
#include "SSH/SSHHostKeyPolicy.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

class SSHTunnelTransport;

// Where a tunnel goes: the SSH server and account, and the VNC server as the SSH server resolves it
// (so 127.0.0.1 is the SSH server itself).
struct SSHTunnelDestination {
    std::string sshHost;
    uint16_t sshPort = 22;
    std::string username;
    std::string targetHost;
    uint16_t targetPort = 5900;

    bool operator==(const SSHTunnelDestination&) const = default;
};

// Opens an SSH connection, checks the server's host key against the policy, signs in with a password
// (offered at most once), and opens one direct-tcpip channel to the target. RFB then runs inside it.
class SSHTunnel {
public:
    static constexpr double defaultTimeout = 20.0;

    class Failure : public std::exception {
    public:
        enum class Kind {
            unreachable,
            forwardingRefused,
            hostKeyRejected,
            hostKeyUnreadable,
            authenticationFailed,
            closedDuringHandshake,
            timedOut,
        };

        static Failure unreachable(std::string detail);
        static Failure forwardingRefused(std::string detail);
        static Failure make(Kind kind);

        Kind kind() const { return kind_; }
        const std::string& detail() const { return detail_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        Failure(Kind kind, std::string detail);
        Kind kind_;
        std::string detail_;
        std::string text_;
    };

    // Blocks until the forwarded channel is open, and returns it as a ready transport. The whole of it
    // (TCP connect, key exchange, the host-key decision, sign-in, channel) must finish within
    // `timeout` seconds; a `decide` that is still waiting for the user then gets timedOut, and the
    // tunnel is abandoned when it returns. Throws SSHTunnel::Failure, SSHKnownHostsFile::Failure when
    // the record of known hosts cannot be read, or OperationCancelled through `cancellation`.
    //
    // Each tunnel has a thread of its own that owns the libssh session; this call may come from any
    // thread but the UI's.
    static std::shared_ptr<SSHTunnelTransport> open(const SSHTunnelDestination& destination,
                                                    const std::string& password, SSHHostKeyPolicy policy,
                                                    double timeout = defaultTimeout,
                                                    const std::shared_ptr<CancellationToken>& cancellation = nullptr);

    // Tunnel threads still running (including ones winding down after a failure or cancellation).
    static int activeTunnelThreads();
};
