#include "CredentialRequest.h"

CredentialRequest CredentialRequest::forType(VNCAuthenticationType type) {
    CredentialRequest request;
    request.id = UUID::make();
    request.needsUsername = requiresUsername(type);
    request.needsPassword = requiresPassword(type);
    request.isVNCAuthentication = type == VNCAuthenticationType::vnc;
    switch (static_cast<int64_t>(type)) {
    case 0: request.serverAsksFor = "VNC"; break;
    case 1: request.serverAsksFor = "Apple Remote Desktop"; break;
    case 2: request.serverAsksFor = "MS-Logon II"; break;
    default: request.serverAsksFor = "an unrecognised kind of"; break;
    }
    return request;
}
