#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <variant>

#include <nlohmann/json_fwd.hpp>

// How the server of a saved connection is reached. Nothing here validates hosts, identifiers or
// ports; the editor and the transports do that.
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
    // The target host is looked up on the SSH server, so "127.0.0.1" means the SSH server itself.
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

    // The cases in declaration order; the index of `value` follows it.
    enum class Case { direct, repeaterIdentifier, repeaterTarget, sshTunnel, listen };
    using Value = std::variant<Direct, RepeaterIdentifier, RepeaterTarget, SSHTunnel, Listen>;

    ConnectionRoute(Value aValue) : value(std::move(aValue)) {}  // NOLINT: implicit, so a case converts
    template <class RouteCase>
        requires(!std::is_same_v<std::remove_cvref_t<RouteCase>, ConnectionRoute> &&
                 !std::is_same_v<std::remove_cvref_t<RouteCase>, Value> && std::is_constructible_v<Value, RouteCase>)
    ConnectionRoute(RouteCase&& routeCase) : value(std::forward<RouteCase>(routeCase)) {}  // NOLINT: implicit by design

    static ConnectionRoute direct(std::string host, uint16_t port);
    static ConnectionRoute repeaterIdentifier(std::string repeaterHost, uint16_t repeaterPort, std::string identifier);
    static ConnectionRoute repeaterTarget(std::string repeaterHost, uint16_t repeaterPort, std::string targetHost,
                                          uint16_t targetPort);
    static ConnectionRoute sshTunnel(std::string sshHost, uint16_t sshPort, std::string username,
                                     std::string targetHost, uint16_t targetPort);
    static ConnectionRoute listen(uint16_t port);

    Case routeCase() const { return static_cast<Case>(value.index()); }
    template <class T>
    const T* as() const { return std::get_if<T>(&value); }

    // One line for the connection list, such as "10.0.0.9:5900 via ssh 192.0.2.10".
    std::string summary() const;

    // The JSON form: an object whose only member is named after the case and holds the case's values.
    nlohmann::json toJSON() const;
    // Throws ConnectionDecodingError.
    static ConnectionRoute fromJSON(const nlohmann::json& json);

    friend bool operator==(const ConnectionRoute&, const ConnectionRoute&) = default;

    Value value;
};
