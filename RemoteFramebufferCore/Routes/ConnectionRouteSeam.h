#pragma once

// The connection attempt needs the saved route. The saved-connection model provides it; until that
// is part of this build, a stand-in with the same shape (and none of its JSON coding) is used.
#if __has_include("Connections/ConnectionRoute.h")
#include "Connections/ConnectionRoute.h"
#else

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

class ConnectionRoute {
public:
    struct Direct {
        std::string host;
        uint16_t port = 0;
        friend bool operator==(const Direct&, const Direct&) = default;
    };
    struct RepeaterIdentifier {
        std::string repeaterHost;
        uint16_t repeaterPort = 0;
        std::string identifier;
        friend bool operator==(const RepeaterIdentifier&, const RepeaterIdentifier&) = default;
    };
    struct RepeaterTarget {
        std::string repeaterHost;
        uint16_t repeaterPort = 0;
        std::string targetHost;
        uint16_t targetPort = 0;
        friend bool operator==(const RepeaterTarget&, const RepeaterTarget&) = default;
    };
    struct SSHTunnel {
        std::string sshHost;
        uint16_t sshPort = 0;
        std::string username;
        std::string targetHost;
        uint16_t targetPort = 0;
        friend bool operator==(const SSHTunnel&, const SSHTunnel&) = default;
    };
    struct Listen {
        uint16_t port = 0;
        friend bool operator==(const Listen&, const Listen&) = default;
    };

    enum class Case { direct, repeaterIdentifier, repeaterTarget, sshTunnel, listen };
    using Value = std::variant<Direct, RepeaterIdentifier, RepeaterTarget, SSHTunnel, Listen>;

    ConnectionRoute(Value aValue) : value(std::move(aValue)) {}  // NOLINT: implicit, so a case converts
    template <class RouteCase>
        requires(!std::is_same_v<std::remove_cvref_t<RouteCase>, ConnectionRoute> &&
                 !std::is_same_v<std::remove_cvref_t<RouteCase>, Value> && std::is_constructible_v<Value, RouteCase>)
    ConnectionRoute(RouteCase&& routeCase) : value(std::forward<RouteCase>(routeCase)) {}  // NOLINT: implicit by design

    static ConnectionRoute direct(std::string host, uint16_t port) { return Direct{std::move(host), port}; }
    static ConnectionRoute repeaterIdentifier(std::string repeaterHost, uint16_t repeaterPort, std::string identifier) {
        return RepeaterIdentifier{std::move(repeaterHost), repeaterPort, std::move(identifier)};
    }
    static ConnectionRoute repeaterTarget(std::string repeaterHost, uint16_t repeaterPort, std::string targetHost,
                                          uint16_t targetPort) {
        return RepeaterTarget{std::move(repeaterHost), repeaterPort, std::move(targetHost), targetPort};
    }
    static ConnectionRoute sshTunnel(std::string sshHost, uint16_t sshPort, std::string username,
                                     std::string targetHost, uint16_t targetPort) {
        return SSHTunnel{std::move(sshHost), sshPort, std::move(username), std::move(targetHost), targetPort};
    }
    static ConnectionRoute listen(uint16_t port) { return Listen{port}; }

    Case routeCase() const { return static_cast<Case>(value.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }

    friend bool operator==(const ConnectionRoute&, const ConnectionRoute&) = default;

    Value value;
};

#endif
