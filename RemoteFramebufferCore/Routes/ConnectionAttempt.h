#pragma once

#include "Routes/CancellationToken.h"
#include "Connections/ConnectionRoute.h"
#include "Routes/HandshakeSilenceTransport.h"
#include "Routes/RepeaterTransport.h"
#include "Routes/ResolvedRoute.h"
#include "SSH/SSHHostKeyPolicy.h"
#include "SSH/SSHTunnel.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class ReverseConnectionListener;
class VNCConnection;

// Turns one saved route into something the engine can connect over, once per session run. Every
// connected transport it returns is wrapped in the handshake watchdog, so a peer that accepts and
// never starts RFB is reported after `handshakeTimeout` seconds.
//
// Threads: resolve() blocks its caller (never the UI thread). cancel() may come from any thread at any
// time, any number of times: it closes a listening socket, ends a repeater or SSH wait in progress,
// and makes resolve() close whatever it opened and throw. After resolve() has returned `ready` the
// caller owns the transport and must cancel it if it does not use it.
class ConnectionAttempt {
public:
    struct SSHCredentials {
        std::string password;
        SSHHostKeyPolicy policy;
    };

    class Failure : public std::exception {
    public:
        enum class Kind { sshCredentialsMissing, cancelled };

        static Failure make(Kind kind);

        Kind kind() const { return kind_; }
        const char* what() const noexcept override;

    private:
        explicit Failure(Kind kind) : kind_(kind) {}
        Kind kind_;
    };

    // Time limits of the steps; the defaults are the application's. Tests and tools may shorten them.
    struct Limits {
        double repeaterBanner = RepeaterTransport::bannerTimeout;
        double sshTunnel = SSHTunnel::defaultTimeout;
    };

    ConnectionAttempt(ConnectionRoute route, std::optional<SSHCredentials> ssh,
                      double handshakeTimeout = HandshakeSilenceTransport::defaultTimeout);
    ConnectionAttempt(ConnectionRoute route, std::optional<SSHCredentials> ssh, double handshakeTimeout, Limits limits);
    ~ConnectionAttempt();
    ConnectionAttempt(const ConnectionAttempt&) = delete;
    ConnectionAttempt& operator=(const ConnectionAttempt&) = delete;

    // Called once. `whenListening` hears the bound port of a listening route (on the calling thread)
    // before the wait for the server begins. Failures of the repeater, the tunnel and the listener
    // pass through unchanged; a cancelled listener's wait throws the listener's own `cancelled`.
    ResolvedRoute resolve(const std::function<void(uint16_t port)>& whenListening = nullptr);

    void cancel();
    bool isCancelled() const;

    const ConnectionRoute& route() const { return route_; }
    double handshakeTimeout() const { return handshakeTimeout_; }

private:
    ResolvedRoute resolveRepeater(const std::string& host, uint16_t port, const RepeaterPreamble::Mode& mode);
    ResolvedRoute resolveTunnel(const ConnectionRoute::SSHTunnel& route);
    ResolvedRoute resolveListening(uint16_t port, const std::function<void(uint16_t)>& whenListening);
    void throwIfCancelled() const;

    const ConnectionRoute route_;
    const std::optional<SSHCredentials> ssh_;
    const double handshakeTimeout_;
    const Limits limits_;
    const std::shared_ptr<CancellationToken> cancellation_ = CancellationToken::make();

    mutable std::mutex lock_;  // guards listener_ and isCancelled_
    std::shared_ptr<ReverseConnectionListener> listener_;
    bool isCancelled_ = false;
};

// Hands a resolved route to the engine; call it before connect(). For `ready` the engine runs RFB over
// that transport. For `dial` the engine dials host:port itself, and the connection it opens is watched
// by the handshake watchdog as well, so a server that accepts and stays silent is reported instead of
// leaving the session negotiating forever. Returns false when the engine has its transport already.
bool adopt(VNCConnection& connection, const ResolvedRoute& route,
           double handshakeTimeout = HandshakeSilenceTransport::defaultTimeout);
