#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A server named the way VNC users write it: "host" (port 5900), "host:N" (display N, port
// 5900 + N), "host::port", "vnc://host:port" or "vnc://host". IPv6 addresses go in brackets.
struct ServerAddress {
    std::string host;
    uint16_t port = 5900;

    static std::optional<ServerAddress> parse(const std::string& text);
};
