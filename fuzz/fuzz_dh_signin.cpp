// Feeds arbitrary server bytes to the two Diffie-Hellman sign-ins (Apple Remote Desktop and MS-Logon
// II). Every input must end in a return or a thrown error: never a crash, a hang (a group too large
// to exponentiate in time included) or an allocation beyond the bounds the sign-ins set.
// Build: a libFuzzer target linking DurizeZIVKit alone, e.g. quendle_fuzz_target(fuzz_dh_signin fuzz_dh_signin.cpp).
#include "SecurityFuzzContext.h"

using SecurityFuzz::FuzzContext;
using SecurityFuzz::InputTransport;

// The first byte picks the sign-in (bit 0) and the credential (bit 1: a password only, which both refuse).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::shared_ptr<VNCCredential> credential;
    if (selector & 2) {
        credential = std::make_shared<VNCPasswordCredential>("password");
    } else {
        credential = std::make_shared<VNCUsernamePasswordCredential>("user name ünïcödé", "pässwörd");
    }
    FuzzContext context(std::make_shared<InputTransport>(data + 1, size - 1), credential);
    try {
        if (selector & 1) {
            VNCSecurityMethods::authenticateUltraVNCMSLogonII(context);
        } else {
            VNCSecurityMethods::authenticateAppleRemoteDesktop(context);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
