#pragma once

#include "Transport/VNCTransport.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>

// A route turned into something the engine can connect over: a host and port it dials itself, or a
// transport that is already connected (through a repeater, an SSH tunnel, or a server that called in).
struct ResolvedRoute {
    struct Dial {
        std::string host;
        uint16_t port = 0;
    };
    // `host` and `port` are what the engine's settings and a later TLS name check use.
    struct Ready {
        std::shared_ptr<VNCTransport> transport;
        std::string host;
        uint16_t port = 0;
    };

    std::variant<Dial, Ready> value;

    static ResolvedRoute dial(std::string host, uint16_t port) { return {Dial{std::move(host), port}}; }
    static ResolvedRoute ready(std::shared_ptr<VNCTransport> transport, std::string host, uint16_t port) {
        return {Ready{std::move(transport), std::move(host), port}};
    }

    bool isDial() const { return std::holds_alternative<Dial>(value); }
    const Ready* ready() const { return std::get_if<Ready>(&value); }
    const std::string& host() const { return isDial() ? std::get<Dial>(value).host : std::get<Ready>(value).host; }
    uint16_t port() const { return isDial() ? std::get<Dial>(value).port : std::get<Ready>(value).port; }
};
