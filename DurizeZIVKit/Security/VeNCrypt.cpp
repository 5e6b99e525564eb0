#include "Security/VeNCrypt.h"

std::string veNCryptSubtypeName(VeNCryptSubtype subtype) {
    using S = VeNCryptSubtype;
    switch (subtype) {
    case S::plain: return "plain";
    case S::tlsNone: return "tlsNone";
    case S::tlsVnc: return "tlsVnc";
    case S::tlsPlain: return "tlsPlain";
    case S::x509None: return "x509None";
    case S::x509Vnc: return "x509Vnc";
    case S::x509Plain: return "x509Plain";
    case S::tlsSASL: return "tlsSASL";
    case S::x509SASL: return "x509SASL";
    case S::ident: return "ident";
    case S::tlsIdent: return "tlsIdent";
    case S::x509Ident: return "x509Ident";
    }
    return std::to_string(static_cast<uint32_t>(subtype));
}

namespace VeNCrypt {

std::string Version::description() const { return std::to_string(major) + "." + std::to_string(minor); }

Failure Failure::versionRejected(Version ours, Version theirs) {
    Failure failure(Kind::versionRejected);
    failure.ours_ = ours;
    failure.theirs_ = theirs;
    failure.describe();
    return failure;
}

Failure Failure::serverRefusedVersion(uint8_t ack) {
    Failure failure(Kind::serverRefusedVersion);
    failure.ack_ = ack;
    failure.describe();
    return failure;
}

Failure Failure::subtypeRejected(uint8_t ack) {
    Failure failure(Kind::subtypeRejected);
    failure.ack_ = ack;
    failure.describe();
    return failure;
}

Failure Failure::unsupportedVersion(Version version) {
    Failure failure(Kind::unsupportedVersion);
    failure.theirs_ = version;
    failure.describe();
    return failure;
}

Failure Failure::noSubtypesOffered() {
    Failure failure(Kind::noSubtypesOffered);
    failure.describe();
    return failure;
}

void Failure::describe() {
    const std::string ack = std::to_string(ack_);
    switch (kind_) {
    case Kind::versionRejected:
        text_ = "The server offered VeNCrypt " + theirs_.description() + " and this client speaks " +
                ours_.description() + "; there is no version in common.";
        break;
    case Kind::serverRefusedVersion:
        text_ = "The server refused the VeNCrypt version this client offered (it answered " + ack +
                "; zero would have meant accepted).";
        break;
    case Kind::subtypeRejected:
        text_ = "The server refused the VeNCrypt subtype this client chose (it answered " + ack +
                "; one would have meant accepted).";
        break;
    case Kind::unsupportedVersion:
        text_ = "The server speaks VeNCrypt " + theirs_.description() +
                ". Only 0.2 is described by the protocol document this client is written from.";
        break;
    case Kind::noSubtypesOffered: text_ = "The server offered no VeNCrypt subtypes at all."; break;
    }
}

}  // namespace VeNCrypt
