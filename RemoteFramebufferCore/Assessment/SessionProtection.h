#pragma once

#include <optional>
#include <string>

#include "Security/VNCSecurityType.h"

// What protects a connected session, in plain words. RFB itself is never encrypted: only an SSH
// tunnel or a VeNCrypt TLS session protects the traffic, and the sign-in methods differ only in
// what they expose of the credentials. Immutable; everything is worked out at construction.
class SessionProtection {
public:
    enum class Level { tunnelled, encrypted, unencrypted, credentialsExposed };

    // `method` is the security method the engine negotiated, none when it recorded none.
    SessionProtection(std::optional<VNCSecurityMethod> method, bool isTunnelled);

    const std::optional<VNCSecurityMethod>& method() const { return method_; }
    bool isTunnelled() const { return isTunnelled_; }
    Level level() const { return level_; }
    const std::string& headline() const { return headline_; }
    // Paragraphs separated by a blank line.
    const std::string& detail() const { return detail_; }
    // Everything short of an SSH tunnel deserves a warning, TLS included.
    bool isWarning() const { return level_ != Level::tunnelled; }

    friend bool operator==(const SessionProtection&, const SessionProtection&) = default;

private:
    std::optional<VNCSecurityMethod> method_;
    bool isTunnelled_;
    Level level_;
    std::string headline_;
    std::string detail_;
};
