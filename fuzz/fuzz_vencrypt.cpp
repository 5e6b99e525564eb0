// Feeds arbitrary server bytes to the VeNCrypt negotiation and the sub-authentication that follows
// it. Every input must end in a return or a thrown error: never a crash, a hang or an unbounded
// allocation. The "TLS" transport the upgrade returns keeps serving the same input, so the bytes after
// the subtype acknowledgement reach the VNC and plain sub-authentications.
// Build: a libFuzzer target linking DurizeZIVKit alone, e.g. quendle_fuzz_target(fuzz_vencrypt fuzz_vencrypt.cpp).
#include "SecurityFuzzContext.h"

using SecurityFuzz::FuzzContext;
using SecurityFuzz::InputTransport;

// The first byte sets whether an upgrade hook exists (bit 0) and which credential the delegate gives
// (bits 1-2: a password, a user name and password, or none).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::shared_ptr<VNCCredential> credential;
    switch ((selector >> 1) % 3) {
    case 0: credential = std::make_shared<VNCPasswordCredential>("password"); break;
    case 1: credential = std::make_shared<VNCUsernamePasswordCredential>("user", "password"); break;
    default: break;
    }
    FuzzContext context(std::make_shared<InputTransport>(data + 1, size - 1), credential, selector & 1);
    try {
        VNCSecurityMethods::negotiateVeNCrypt(context);
    } catch (const std::exception&) {
    }
    return 0;
}
