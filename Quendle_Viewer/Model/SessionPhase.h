#pragma once

#include <cstdint>
#include <string>

#include <QMetaType>

// Where a session is, as its window shows it.
struct SessionPhase {
    enum class Kind { idle, resolving, listening, connecting, connected, failed, ended };

    Kind kind = Kind::idle;
    uint16_t port = 0;          // listening: the port bound for the server to call in on
    std::string message;        // failed: the text shown
    bool isAuthentication = false;  // failed: a sign-in failure before any connection
    bool wasConnected = false;      // failed: the connection was lost after it was up

    static SessionPhase idle() { return {}; }
    static SessionPhase resolving() { return {Kind::resolving}; }
    static SessionPhase listening(uint16_t port) { return {Kind::listening, port}; }
    static SessionPhase connecting() { return {Kind::connecting}; }
    static SessionPhase connected() { return {Kind::connected}; }
    static SessionPhase failed(std::string message, bool isAuthentication, bool wasConnected) {
        return {Kind::failed, 0, std::move(message), isAuthentication, wasConnected};
    }
    static SessionPhase ended() { return {Kind::ended}; }

    bool is(Kind k) const { return kind == k; }

    friend bool operator==(const SessionPhase&, const SessionPhase&) = default;
};

Q_DECLARE_METATYPE(SessionPhase)
