/*
 * Builds, describes and encodes the ways a saved connection reaches its server, held as one
 * alternative of a variant. The factory methods wrap a case struct, and summary and toJSON each
 * visit the variant with one lambda per case. toJSON names its single member through caseNames
 * indexed by the variant's index, and fromJSON maps a found name back to that index and casts it
 * to Case. So caseNames, Case and the Value alternatives must all keep the same order.
 */
#include "Connections/ConnectionRoute.h"

#include <array>

#include <nlohmann/json.hpp>

#include "Connections/JSONMember.h"

namespace {

// Merges several lambdas into one visitor whose call operator is overloaded on each lambda's
// parameter type, so std::visit runs the lambda matching the active alternative.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
// Deduces Overloaded's template arguments from the lambdas passed to it.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;  // clang 14 does not deduce aggregates by itself

// Indexed both by value.index() and by Case, so the order must match the variant. Index 4 is
// "listen", and swapping two entries would make toJSON write, and fromJSON read, the wrong case
// name.
constexpr std::array<const char*, 5> caseNames{"direct", "repeaterIdentifier", "repeaterTarget", "sshTunnel",
                                               "listen"};

std::string address(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

}  // namespace

// Each factory returns a bare case struct, which the implicit templated constructor turns into a
// ConnectionRoute.
ConnectionRoute ConnectionRoute::direct(std::string host, uint16_t port) { return Direct{std::move(host), port}; }

ConnectionRoute ConnectionRoute::repeaterIdentifier(std::string repeaterHost, uint16_t repeaterPort,
                                                    std::string identifier) {
    return RepeaterIdentifier{std::move(repeaterHost), repeaterPort, std::move(identifier)};
}

ConnectionRoute ConnectionRoute::repeaterTarget(std::string repeaterHost, uint16_t repeaterPort,
                                                std::string targetHost, uint16_t targetPort) {
    return RepeaterTarget{std::move(repeaterHost), repeaterPort, std::move(targetHost), targetPort};
}

ConnectionRoute ConnectionRoute::sshTunnel(std::string sshHost, uint16_t sshPort, std::string username,
                                           std::string targetHost, uint16_t targetPort) {
    return SSHTunnel{std::move(sshHost), sshPort, std::move(username), std::move(targetHost), targetPort};
}

ConnectionRoute ConnectionRoute::listen(uint16_t port) { return Listen{port}; }

std::string ConnectionRoute::summary() const {
    return std::visit(
        Overloaded{
            [](const Direct& r) { return address(r.host, r.port); },
            [](const RepeaterIdentifier& r) { return "via " + address(r.repeaterHost, r.repeaterPort) + ", by ID"; },
            [](const RepeaterTarget& r) {
                return address(r.targetHost, r.targetPort) + " via " + address(r.repeaterHost, r.repeaterPort);
            },
            [](const SSHTunnel& r) {
                const std::string ssh = r.sshPort == 22 ? r.sshHost : address(r.sshHost, r.sshPort);
                return address(r.targetHost, r.targetPort) + " via ssh " + ssh;
            },
            [](const Listen& r) { return "listening on " + std::to_string(r.port); },
        },
        value);
}

// For example, Listen{5900} encodes as {"listen":{"port":5900}}.
nlohmann::json ConnectionRoute::toJSON() const {
    const nlohmann::json values = std::visit(
        Overloaded{
            [](const Direct& r) { return nlohmann::json{{"host", r.host}, {"port", r.port}}; },
            [](const RepeaterIdentifier& r) {
                return nlohmann::json{
                    {"repeaterHost", r.repeaterHost}, {"repeaterPort", r.repeaterPort}, {"identifier", r.identifier}};
            },
            [](const RepeaterTarget& r) {
                return nlohmann::json{{"repeaterHost", r.repeaterHost},
                                      {"repeaterPort", r.repeaterPort},
                                      {"targetHost", r.targetHost},
                                      {"targetPort", r.targetPort}};
            },
            [](const SSHTunnel& r) {
                return nlohmann::json{{"sshHost", r.sshHost},
                                      {"sshPort", r.sshPort},
                                      {"username", r.username},
                                      {"targetHost", r.targetHost},
                                      {"targetPort", r.targetPort}};
            },
            [](const Listen& r) { return nlohmann::json{{"port", r.port}}; },
        },
        value);
    nlohmann::json json = nlohmann::json::object();
    // The active alternative's index picks the member name, so the key and the values always come
    // from the same case.
    json[caseNames[value.index()]] = values;
    return json;
}

// Accepts only an object with exactly one case-named member whose value is an object holding that
// case's fields. Failures throw ConnectionDecodingError.
ConnectionRoute ConnectionRoute::fromJSON(const nlohmann::json& json) {
    using namespace JSONMember;
    expectObject(json, "a route");

    // Only members named after a case count; anything else (a comment, say) is ignored.
    std::optional<size_t> found;
    // With no case key the count is 0, and with both "direct" and "listen" it is 2; either way
    // decoding fails before any case is read.
    size_t counted = 0;
    for (size_t i = 0; i < caseNames.size(); ++i) {
        if (json.contains(caseNames[i])) {
            found = i;
            ++counted;
        }
    }
    if (counted != 1)
        throw ConnectionDecodingError(ConnectionDecodingError::Kind::typeMismatch, "",
                                      "Invalid number of keys found, expected one.");

    const std::string name = caseNames[*found];
    // Throws if the case member is missing, null or not an object. The fields below are then
    // looked up inside it, so a failure names the inner key, such as "port".
    const auto& v = requireObject(json, name);
    // The cast holds because found is below caseNames.size() and Case lists its cases in the same
    // order as caseNames.
    switch (static_cast<Case>(*found)) {
    case Case::direct: return Direct{requireString(v, "host"), requirePort(v, "port")};
    case Case::repeaterIdentifier:
        return RepeaterIdentifier{requireString(v, "repeaterHost"), requirePort(v, "repeaterPort"),
                                  requireString(v, "identifier")};
    case Case::repeaterTarget:
        return RepeaterTarget{requireString(v, "repeaterHost"), requirePort(v, "repeaterPort"),
                              requireString(v, "targetHost"), requirePort(v, "targetPort")};
    case Case::sshTunnel:
        return SSHTunnel{requireString(v, "sshHost"), requirePort(v, "sshPort"), requireString(v, "username"),
                         requireString(v, "targetHost"), requirePort(v, "targetPort")};
    case Case::listen: return Listen{requirePort(v, "port")};
    }
    throw ConnectionDecodingError(ConnectionDecodingError::Kind::typeMismatch, name, "Unknown route case.");
}
