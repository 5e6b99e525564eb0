#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>

// VeNCrypt (security type 19) subtypes; the raw value is the wire number.
enum class VeNCryptSubtype : uint32_t {
    plain = 256,
    tlsNone = 257,
    tlsVnc = 258,
    tlsPlain = 259,
    x509None = 260,
    x509Vnc = 261,
    x509Plain = 262,
    tlsSASL = 263,
    x509SASL = 264,
    ident = 265,
    tlsIdent = 266,
    x509Ident = 267,
};

std::string veNCryptSubtypeName(VeNCryptSubtype subtype);  // the case name, e.g. "x509Vnc"

namespace VeNCrypt {

struct Version {
    uint8_t major = 0;
    uint8_t minor = 0;

    bool operator==(const Version&) const = default;
    std::string description() const;  // "0.2"
};

inline constexpr Version supportedVersion{0, 2};

// The only subtypes this client completes, best first: each verifies the server's certificate.
inline constexpr std::array<VeNCryptSubtype, 3> subtypePreference{VeNCryptSubtype::x509Vnc, VeNCryptSubtype::x509Plain,
                                                                  VeNCryptSubtype::x509None};

// Failures of the negotiation itself; thrown on their own, not wrapped in VNCError.
class Failure : public std::exception {
public:
    enum class Kind { versionRejected, serverRefusedVersion, subtypeRejected, unsupportedVersion, noSubtypesOffered };

    static Failure versionRejected(Version ours, Version theirs);
    static Failure serverRefusedVersion(uint8_t ack);
    static Failure subtypeRejected(uint8_t ack);
    static Failure unsupportedVersion(Version version);
    static Failure noSubtypesOffered();

    Kind kind() const { return kind_; }
    Version ours() const { return ours_; }        // versionRejected
    Version theirs() const { return theirs_; }    // versionRejected, unsupportedVersion
    uint8_t ack() const { return ack_; }          // serverRefusedVersion, subtypeRejected

    const std::string& description() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    explicit Failure(Kind kind) : kind_(kind) {}
    void describe();

    Kind kind_;
    Version ours_, theirs_;
    uint8_t ack_ = 0;
    std::string text_;
};

}  // namespace VeNCrypt
