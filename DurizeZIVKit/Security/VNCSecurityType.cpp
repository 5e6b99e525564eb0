/*
 * Maps between wire security-type numbers, the SecurityType enumerators, the five security methods
 * the client runs, and their display names. Number lookups scan one static list of known types. A
 * method's type comes from a switch, and securityMethod inverts that switch by trying each method
 * in order.
 */
#include "Security/VNCSecurityType.h"

namespace VNCProtocol {

const std::vector<SecurityType>& allSecurityTypes() {
    using S = SecurityType;
    // Built once on first call. A number whose type is missing from this list is treated as
    // unknown by the lookups below.
    static const std::vector<S> list{
        S::invalid,   S::none,          S::vnc,           S::realVNC3,      S::realVNC4,     S::rsaAES,
        S::rsaAESUnencrypted, S::realVNC7, S::realVNC8,   S::realVNC9,      S::realVNC10,    S::realVNC11,
        S::realVNC12, S::rsaAESTwoStep, S::realVNC14,     S::realVNC15,     S::tight,        S::ultra,
        S::tls,       S::veNCrypt,      S::sasl,          S::md5Hash,       S::xvp,          S::secureTunnel,
        S::integratedSSH, S::diffieHellman, S::apple31,   S::apple32,       S::apple33,      S::apple34,
        S::apple35,   S::apple36,       S::ultraVNCMSLogonII, S::ultraVNC116, S::realVNC,    S::rsaAES256,
        S::rsaAES256Unencrypted, S::realVNC131, S::realVNC132, S::rsaAES256TwoStep};
    return list;
}

// Linear search: the first type whose value equals number wins, and an unknown number gives none.
std::optional<SecurityType> securityTypeFromNumber(uint32_t number) {
    for (auto type : allSecurityTypes())
        if (static_cast<uint32_t>(type) == number) return type;
    return std::nullopt;
}

SecurityType securityTypeInList(uint32_t number) {
    // Unknown numbers become invalid instead of none.
    return securityTypeFromNumber(number).value_or(SecurityType::invalid);
}

std::string securityTypeName(SecurityType type) {
    using S = SecurityType;
    switch (type) {
    case S::invalid: return "invalid";
    case S::none: return "none";
    case S::vnc: return "vnc";
    case S::rsaAES: return "rsaAES";
    case S::rsaAESUnencrypted: return "rsaAESUnencrypted";
    case S::rsaAESTwoStep: return "rsaAESTwoStep";
    case S::tight: return "tight";
    case S::ultra: return "ultra";
    case S::tls: return "tls";
    case S::veNCrypt: return "veNCrypt";
    case S::sasl: return "sasl";
    case S::md5Hash: return "md5Hash";
    case S::xvp: return "xvp";
    case S::secureTunnel: return "secureTunnel";
    case S::integratedSSH: return "integratedSSH";
    case S::diffieHellman: return "diffieHellman";
    case S::ultraVNCMSLogonII: return "ultraVNCMSLogonII";
    case S::ultraVNC116: return "ultraVNC116";
    case S::realVNC: return "realVNC";
    case S::rsaAES256: return "rsaAES256";
    case S::rsaAES256Unencrypted: return "rsaAES256Unencrypted";
    case S::rsaAES256TwoStep: return "rsaAES256TwoStep";
    default: break;
    }
    // Types without a case get a name built from their number. 31 through 36 give apple31 to
    // apple36, and any other number n gives realVNC followed by n, such as realVNC7 for 7.
    const auto n = static_cast<unsigned>(type);
    if (n >= 31 && n <= 36) return "apple" + std::to_string(n);
    return "realVNC" + std::to_string(n);
}

}  // namespace VNCProtocol

const std::vector<VNCSecurityMethod>& allSecurityMethods() {
    using M = VNCSecurityMethod;
    // Only these five methods have a case in securityType and securityMethodName.
    static const std::vector<M> list{M::noAuthentication, M::vnc, M::appleRemoteDesktop, M::ultraVNCMSLogonII,
                                     M::veNCrypt};
    return list;
}

VNCProtocol::SecurityType securityType(VNCSecurityMethod method) {
    using S = VNCProtocol::SecurityType;
    switch (method) {
    case VNCSecurityMethod::noAuthentication: return S::none;
    case VNCSecurityMethod::vnc: return S::vnc;
    // The Apple Remote Desktop method is paired with the diffieHellman security type.
    case VNCSecurityMethod::appleRemoteDesktop: return S::diffieHellman;
    case VNCSecurityMethod::ultraVNCMSLogonII: return S::ultraVNCMSLogonII;
    case VNCSecurityMethod::veNCrypt: return S::veNCrypt;
    }
    // Reached only for a value outside the five enumerators.
    return S::invalid;
}

std::optional<VNCSecurityMethod> securityMethod(VNCProtocol::SecurityType type) {
    // A type that none of the five methods maps to gives none.
    for (auto method : allSecurityMethods())
        if (securityType(method) == type) return method;
    return std::nullopt;
}

std::string securityMethodName(VNCSecurityMethod method) {
    switch (method) {
    case VNCSecurityMethod::noAuthentication: return "noAuthentication";
    case VNCSecurityMethod::vnc: return "vnc";
    case VNCSecurityMethod::appleRemoteDesktop: return "appleRemoteDesktop";
    case VNCSecurityMethod::ultraVNCMSLogonII: return "ultraVNCMSLogonII";
    case VNCSecurityMethod::veNCrypt: return "veNCrypt";
    }
    // A value outside the five enumerators gets an empty name.
    return {};
}
