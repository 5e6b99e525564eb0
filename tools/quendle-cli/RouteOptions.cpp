#include "RouteOptions.h"

#include "Assessment/SecurityMethodPreference.h"
#include "Commands.h"
#include "Connections/ConnectionRoute.h"
#include "Routes/ConnectionAttempt.h"
#include "Routes/NetworkFailure.h"
#include "Routes/ReverseConnectionListener.h"
#include "SSH/SSHKnownHostsFile.h"
#include "TLS/VeNCryptPolicy.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

SSHTrustDecision askAboutHostKey(const std::string& host, uint16_t port, const std::string& algorithm,
                                 const std::string& fingerprint, bool changed,
                                 const std::optional<std::string>& standing) {
    std::string question = changed ? "WARNING: the host key of " : "The host key of ";
    question += host + ":" + std::to_string(port) +
                (changed ? " has changed since it was pinned. Someone may be intercepting the connection."
                         : " is not known yet.");
    question += "\nIt is " + algorithm + " " + fingerprint + ".\n";
    if (auto answer = promptOnTerminal(question + "Trust it once, remember it, or refuse? [once/remember/no] ", true)) {
        if (*answer == "once") return SSHTrustDecision::trustOnce;
        if (*answer == "remember") return SSHTrustDecision::trustAndRemember;
        return SSHTrustDecision::refuse;
    }
    if (standing == "once") return SSHTrustDecision::trustOnce;
    if (standing == "remember") return SSHTrustDecision::trustAndRemember;
    std::fprintf(stderr, "%sThere is no terminal to ask on, so the key is refused; --trust-host-key once|remember "
                 "accepts it.\n", question.c_str());
    return SSHTrustDecision::refuse;
}

namespace {

uint16_t parsePort(const std::string& text, const std::string& what) {
    unsigned port = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
        throw UsageError("“" + text + "” is not a port number for " + what + ".");
    }
    return static_cast<uint16_t>(port);
}

// "host", "host:port" or "[v6]:port".
std::pair<std::string, uint16_t> hostAndPort(const std::string& text, uint16_t defaultPort, const std::string& what) {
    std::string host = text;
    std::string port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos) throw UsageError("“" + text + "” is not an address for " + what + ".");
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':') port = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string::npos && text.find(':') == colon) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    if (host.empty()) throw UsageError("“" + text + "” names no host for " + what + ".");
    return {host, port.empty() ? defaultPort : parsePort(port, what)};
}

bool isDigits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

SSHTrustDecision askAboutChallenge(const SSHHostKeyChallenge& challenge, const std::optional<std::string>& standing) {
    return askAboutHostKey(challenge.host, challenge.port, challenge.presented.algorithm(),
                           challenge.presented.fingerprint().value_or(challenge.presented.openSSH()),
                           challenge.verdict.kind == SSHHostKeyVerdict::Kind::changed, standing);
}

}  // namespace

bool RouteOptions::consume(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    if (arg == "--ssh") {
        ssh = optionValue(args, i);
    } else if (arg == "--repeater") {
        repeater = optionValue(args, i);
    } else if (arg == "--repeater-id") {
        repeaterIdentifier = optionValue(args, i);
    } else if (arg == "--listen") {
        listenPort = ReverseConnectionListener::defaultPort;
        if (i + 1 < args.size() && isDigits(args[i + 1])) listenPort = parsePort(args[++i], "--listen");
    } else if (arg == "--trust-host-key") {
        trustHostKey = optionValue(args, i);
        if (trustHostKey != "once" && trustHostKey != "remember") {
            throw UsageError("--trust-host-key takes once or remember.");
        }
    } else if (arg == "--ca-file") {
        certificateAuthorities = optionValue(args, i);
    } else {
        return false;
    }
    return true;
}

std::shared_ptr<CliSession> openSession(const ConnectOptions& options, const RouteOptions& routeOptions,
                                        const std::function<void(VNCConnection&)>& configure,
                                        const std::function<void(VNCConnectionSettings&)>& prepareSettings) {
    const int routeKinds = int(routeOptions.ssh.has_value()) + int(routeOptions.repeater.has_value()) +
                           int(routeOptions.listenPort.has_value());
    if (routeKinds > 1) throw UsageError("Use only one of --ssh, --repeater and --listen.");
    if (routeOptions.repeaterIdentifier && !routeOptions.repeater) throw UsageError("--repeater-id needs --repeater.");

    std::optional<ConnectionRoute> route;
    std::optional<ConnectionAttempt::SSHCredentials> sshCredentials;
    const ServerAddress server = options.server.value_or(ServerAddress{});
    if (routeOptions.ssh) {
        const auto at = routeOptions.ssh->find('@');
        if (at == std::string::npos || at == 0) throw UsageError("--ssh takes USER@HOST[:PORT].");
        const auto [host, port] = hostAndPort(routeOptions.ssh->substr(at + 1), 22, "--ssh");
        const std::string user = routeOptions.ssh->substr(0, at);
        route = ConnectionRoute::sshTunnel(host, port, user, server.host, server.port);
        std::optional<std::string> password;
        if (const char* fromEnvironment = std::getenv("QUENDLE_SSH_PASSWORD")) password = fromEnvironment;
        if (!password) password = promptOnTerminal("SSH password for " + user + "@" + host + ": ", false);
        if (!password) throw std::runtime_error("No SSH password: set QUENDLE_SSH_PASSWORD or run on a terminal.");
        std::optional<SSHKnownHostsFile> knownHosts;
        try {
            knownHosts = SSHKnownHostsFile::inDefaultLocation();
        } catch (const std::exception&) {
            // Without a data folder nothing can be pinned; every key is then asked about.
        }
        const auto standing = routeOptions.trustHostKey;
        sshCredentials = ConnectionAttempt::SSHCredentials{
            *password, SSHHostKeyPolicy(knownHosts, [standing](const SSHHostKeyChallenge& challenge) {
                return askAboutChallenge(challenge, standing);
            })};
    } else if (routeOptions.repeater) {
        const auto [host, port] = hostAndPort(*routeOptions.repeater, 5901, "--repeater");
        route = routeOptions.repeaterIdentifier
                    ? ConnectionRoute::repeaterIdentifier(host, port, *routeOptions.repeaterIdentifier)
                    : ConnectionRoute::repeaterTarget(host, port, server.host, server.port);
    } else if (routeOptions.listenPort) {
        route = ConnectionRoute::listen(*routeOptions.listenPort);
    } else {
        route = ConnectionRoute::direct(server.host, server.port);
    }

    ConnectionAttempt attempt(*route, std::move(sshCredentials));
    ResolvedRoute resolved = ResolvedRoute::dial(server.host, server.port);
    try {
        resolved = attempt.resolve([](uint16_t port) {
            std::fprintf(stderr, "Waiting for a server to call in on port %u…\n", port);
        });
    } catch (...) {
        const auto explained = NetworkFailure::explain(std::current_exception());
        if (explained) throw std::runtime_error(*explained);
        throw;
    }

    ConnectOptions resolvedOptions = options;
    resolvedOptions.server = ServerAddress{resolved.host(), resolved.port()};
    auto settings = resolvedOptions.settings();
    if (prepareSettings) prepareSettings(settings);
    auto session = CliSession::create(settings, makeToolLogger(options.debug));
    auto connection = session->connection();
    adopt(*connection, resolved);
    const bool hasUsername = std::getenv("QUENDLE_USERNAME") != nullptr;
    connection->setSecurityTypeChooser([hasUsername](const std::vector<VNCSecurityMethod>& offered) {
        return SecurityMethodPreference::choose(offered, hasUsername);
    });
    TLSConfiguration tls = VeNCryptPolicy::tlsConfiguration();
    if (routeOptions.certificateAuthorities) tls.additionalCertificateAuthorities = *routeOptions.certificateAuthorities;
    connection->setTLSUpgradeProvider(VeNCryptPolicy::upgrade(tls));
    if (configure) configure(*connection);
    connection->connect();
    return session;
}
