#include "Routes/ConnectionAttempt.h"

#include "Connection/VNCConnection.h"
#include "Routes/DescriptorTransport.h"
#include "Routes/ReverseConnectionListener.h"
#include "SSH/SSHTunnelTransport.h"
#include "Support/VNCDispatchQueue.h"
#include "Transport/VNCTCPConnection.h"

ConnectionAttempt::Failure ConnectionAttempt::Failure::make(Kind kind) { return Failure(kind); }

const char* ConnectionAttempt::Failure::what() const noexcept {
    switch (kind_) {
    case Kind::sshCredentialsMissing:
        return "This connection is set up to use an SSH tunnel, but no SSH password was supplied.";
    case Kind::cancelled: return "Cancelled.";
    }
    return "";
}

ConnectionAttempt::ConnectionAttempt(ConnectionRoute route, std::optional<SSHCredentials> ssh, double handshakeTimeout)
    : ConnectionAttempt(std::move(route), std::move(ssh), handshakeTimeout, Limits()) {}

ConnectionAttempt::ConnectionAttempt(ConnectionRoute route, std::optional<SSHCredentials> ssh, double handshakeTimeout,
                                     Limits limits)
    : route_(std::move(route)), ssh_(std::move(ssh)), handshakeTimeout_(handshakeTimeout), limits_(limits) {}

ConnectionAttempt::~ConnectionAttempt() = default;

bool ConnectionAttempt::isCancelled() const {
    std::lock_guard lock(lock_);
    return isCancelled_;
}

void ConnectionAttempt::throwIfCancelled() const {
    if (isCancelled()) throw Failure::make(Failure::Kind::cancelled);
}

void ConnectionAttempt::cancel() {
    std::shared_ptr<ReverseConnectionListener> listener;
    {
        std::lock_guard lock(lock_);
        isCancelled_ = true;
        listener = std::move(listener_);
    }
    if (listener) listener->cancel();
    cancellation_->cancel();
}

ResolvedRoute ConnectionAttempt::resolve(const std::function<void(uint16_t)>& whenListening) {
    throwIfCancelled();
    return std::visit(
        [&](const auto& route) -> ResolvedRoute {
            using Case = std::decay_t<decltype(route)>;
            if constexpr (std::is_same_v<Case, ConnectionRoute::Direct>) {
                return ResolvedRoute::dial(route.host, route.port);
            } else if constexpr (std::is_same_v<Case, ConnectionRoute::RepeaterIdentifier>) {
                return resolveRepeater(route.repeaterHost, route.repeaterPort,
                                       RepeaterPreamble::Identifier{route.identifier});
            } else if constexpr (std::is_same_v<Case, ConnectionRoute::RepeaterTarget>) {
                return resolveRepeater(route.repeaterHost, route.repeaterPort,
                                       RepeaterPreamble::Target{route.targetHost, route.targetPort});
            } else if constexpr (std::is_same_v<Case, ConnectionRoute::SSHTunnel>) {
                return resolveTunnel(route);
            } else {
                return resolveListening(route.port, whenListening);
            }
        },
        route_.value);
}

ResolvedRoute ConnectionAttempt::resolveRepeater(const std::string& host, uint16_t port,
                                                 const RepeaterPreamble::Mode& mode) {
    auto queue = std::make_shared<VNCDispatchQueue>("com.remoteframebuffer.repeater-preamble");
    std::shared_ptr<VNCTCPConnection> connection;
    try {
        connection = RepeaterTransport::connect(host, port, mode, limits_.repeaterBanner, queue, cancellation_);
    } catch (const OperationCancelled&) {
        throw Failure::make(Failure::Kind::cancelled);
    }
    if (isCancelled()) {
        connection->cancel();
        throw Failure::make(Failure::Kind::cancelled);
    }
    auto transport = std::make_shared<NWConnectionTransport>(std::move(connection));
    return ResolvedRoute::ready(std::make_shared<HandshakeSilenceTransport>(std::move(transport), handshakeTimeout_),
                                host, port);
}

ResolvedRoute ConnectionAttempt::resolveTunnel(const ConnectionRoute::SSHTunnel& route) {
    if (!ssh_) throw Failure::make(Failure::Kind::sshCredentialsMissing);
    const SSHTunnelDestination destination{route.sshHost, route.sshPort, route.username, route.targetHost,
                                           route.targetPort};
    std::shared_ptr<SSHTunnelTransport> tunnel;
    try {
        tunnel = SSHTunnel::open(destination, ssh_->password, ssh_->policy, limits_.sshTunnel, cancellation_);
    } catch (const OperationCancelled&) {
        throw Failure::make(Failure::Kind::cancelled);
    }
    if (isCancelled()) {
        tunnel->cancelTransport();
        throw Failure::make(Failure::Kind::cancelled);
    }
    return ResolvedRoute::ready(std::make_shared<HandshakeSilenceTransport>(std::move(tunnel), handshakeTimeout_),
                                route.targetHost, route.targetPort);
}

ResolvedRoute ConnectionAttempt::resolveListening(uint16_t port, const std::function<void(uint16_t)>& whenListening) {
    auto listener = std::make_shared<ReverseConnectionListener>(port, "0.0.0.0", 4);
    bool cancelled;
    {
        std::lock_guard lock(lock_);
        cancelled = isCancelled_;
        if (!cancelled) listener_ = listener;
    }
    if (cancelled) {
        listener->cancel();
        throw Failure::make(Failure::Kind::cancelled);
    }
    if (whenListening) whenListening(listener->port());

    auto accepted = listener->accept();
    {
        std::lock_guard lock(lock_);
        listener_.reset();
    }
    listener->cancel();  // one server only
    return ResolvedRoute::ready(std::make_shared<HandshakeSilenceTransport>(std::move(accepted), handshakeTimeout_),
                                "inbound", listener->port());
}

bool adopt(VNCConnection& connection, const ResolvedRoute& route, double handshakeTimeout) {
    if (const auto* ready = route.ready()) {
        return connection.setTransportProvider(
            [transport = ready->transport](const std::string&, uint16_t) { return transport; });
    }
    return connection.setTransportProvider([handshakeTimeout](const std::string& host, uint16_t port) {
        auto tcp = std::make_shared<NWConnectionTransport>(VNCTCPConnection::create(host, port));
        return std::make_shared<HandshakeSilenceTransport>(std::move(tcp), handshakeTimeout);
    });
}
