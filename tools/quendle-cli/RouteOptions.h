#pragma once

#include "CliSession.h"
#include "CommandLine.h"
#include "SSH/SSHHostKeyPolicy.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// How a command-line session reaches its server and signs in, beyond a direct connection:
// --ssh USER@HOST[:PORT] (SERVER is then the target as the SSH server sees it; the SSH password
// comes from QUENDLE_SSH_PASSWORD or a prompt), --repeater HOST[:PORT] with --repeater-id ID or with
// SERVER as the target, --listen [PORT] (no SERVER), --trust-host-key once|remember for unknown or
// changed SSH host keys when there is no terminal to ask on, and --ca-file FILE to trust one more
// certificate authority for VeNCrypt.
struct RouteOptions {
    std::optional<std::string> ssh;
    std::optional<std::string> repeater;
    std::optional<std::string> repeaterIdentifier;
    std::optional<uint16_t> listenPort;
    std::optional<std::string> trustHostKey;  // "once" or "remember"
    std::optional<std::string> certificateAuthorities;

    // Consumes the option at args[i] (and its value) if it is one of ours.
    bool consume(const std::vector<std::string>& args, size_t& i);
    // Whether the command line names a SERVER positional argument under these options.
    bool needsServer() const { return !listenPort && !repeaterIdentifier; }
};

// Resolves the route, creates the session with settings for the resolved server, installs the
// sign-in chooser and the TLS upgrade, lets `configure` add its own hooks, and connects.
// `prepareSettings` may adjust the settings first. Throws with a plain-language text on failure.
std::shared_ptr<CliSession> openSession(const ConnectOptions& options, const RouteOptions& route,
                                        const std::function<void(VNCConnection&)>& configure = nullptr,
                                        const std::function<void(VNCConnectionSettings&)>& prepareSettings = nullptr);

// Asks on the terminal whether to trust an SSH host key that is not the pinned one. Without a
// terminal, `standing` ("once" or "remember", from --trust-host-key) answers; with neither the key
// is refused, saying how to accept it.
SSHTrustDecision askAboutHostKey(const std::string& host, uint16_t port, const std::string& algorithm,
                                 const std::string& fingerprint, bool changed,
                                 const std::optional<std::string>& standing);
