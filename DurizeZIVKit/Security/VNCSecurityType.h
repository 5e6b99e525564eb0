#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VNCProtocol {

// Every RFB security type number the engine can name, in declaration order.
enum class SecurityType : uint8_t {
    invalid = 0,
    none = 1,
    vnc = 2,
    realVNC3 = 3,
    realVNC4 = 4,
    rsaAES = 5,
    rsaAESUnencrypted = 6,
    realVNC7 = 7,
    realVNC8 = 8,
    realVNC9 = 9,
    realVNC10 = 10,
    realVNC11 = 11,
    realVNC12 = 12,
    rsaAESTwoStep = 13,
    realVNC14 = 14,
    realVNC15 = 15,
    tight = 16,
    ultra = 17,
    tls = 18,
    veNCrypt = 19,
    sasl = 20,
    md5Hash = 21,
    xvp = 22,
    secureTunnel = 23,
    integratedSSH = 24,
    diffieHellman = 30,
    apple31 = 31,
    apple32 = 32,
    apple33 = 33,
    apple34 = 34,
    apple35 = 35,
    apple36 = 36,
    ultraVNCMSLogonII = 113,
    ultraVNC116 = 116,
    realVNC = 128,
    rsaAES256 = 129,
    rsaAES256Unencrypted = 130,
    realVNC131 = 131,
    realVNC132 = 132,
    rsaAES256TwoStep = 133,
};

const std::vector<SecurityType>& allSecurityTypes();
std::optional<SecurityType> securityTypeFromNumber(uint32_t number);  // none for unnamed numbers
SecurityType securityTypeInList(uint32_t number);                      // unnamed numbers become `invalid`
std::string securityTypeName(SecurityType type);                       // the case name

struct SecurityResult {
    enum class Result : uint32_t { ok = 0, failed = 1, failedTooManyAttempts = 2 };
    uint32_t value = 0;
};

}  // namespace VNCProtocol

enum class VNCSecurityMethod { noAuthentication, vnc, appleRemoteDesktop, ultraVNCMSLogonII, veNCrypt };

const std::vector<VNCSecurityMethod>& allSecurityMethods();
VNCProtocol::SecurityType securityType(VNCSecurityMethod method);
std::optional<VNCSecurityMethod> securityMethod(VNCProtocol::SecurityType type);
std::string securityMethodName(VNCSecurityMethod method);  // the case name
