#include "Assessment/SecurityTypeCatalogue.h"

#include <algorithm>

namespace SecurityTypeCatalogue {

std::optional<std::string> name(uint32_t securityType) {
    switch (securityType) {
    case 0: return "Invalid";
    case 1: return "None";
    case 2: return "VNC authentication";
    case 5: return "RSA-AES";
    case 6: return "RSA-AES, handshake only";
    case 13: return "RSA-AES two-step";
    case 16: return "Tight";
    case 17: return "UltraVNC marker";
    case 18: return "TLS";
    case 19: return "VeNCrypt";
    case 20: return "SASL";
    case 21: return "MD5 hash";
    case 22: return "xvp";
    case 30: return "Apple Remote Desktop";
    case 112: return "UltraVNC MS-Logon I";
    case 113: return "UltraVNC MS-Logon II";
    case 114: return "UltraVNC SecureVNC plugin";
    case 115: return "UltraVNC SecureVNC plugin, newer";
    case 118: return "UltraVNC MS-Logon III";
    case 129: return "RSA-AES-256";
    case 130: return "RSA-AES-256, handshake only";
    case 133: return "RSA-AES-256 two-step";
    default: return std::nullopt;
    }
}

std::string describe(uint32_t securityType) {
    const auto named = name(securityType);
    return std::to_string(securityType) + (named ? " (" + *named + ")" : " (not recognised)");
}

std::string explainRefusal(const std::vector<uint32_t>& offered) {
    if (offered.empty()) return "This server and this client could not agree on how to sign in.";

    std::string text = "This server offers only ways of signing in that this client does not support: ";
    for (size_t i = 0; i < offered.size(); ++i) {
        if (i > 0) text += ", ";
        text += describe(offered[i]);
    }
    text += ".";

    const auto offers = [&](uint32_t type) { return std::find(offered.begin(), offered.end(), type) != offered.end(); };
    if (offers(114) || offers(115))
        text += "\n\nSecureVNC is an encryption plugin for UltraVNC, and this client does not implement it. A server "
                "configured to require it cannot be reached from a Linux computer by this app.";
    if (offers(118) && !offers(113))
        text += "\n\nMS-Logon III is UltraVNC’s newer Windows sign-in, and its encryption is not documented anywhere "
                "this client can use, so the client cannot implement it. If you administer the server, enable "
                "MS-Logon II (“New MS-Logon”), which this client does support.";
    if (offers(17)) text += "\n\nType 17 marks the server as UltraVNC; it is not a way of signing in on its own.";
    return text;
}

}  // namespace SecurityTypeCatalogue
