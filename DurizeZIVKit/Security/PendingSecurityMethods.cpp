#include "Connection/VNCError.h"
#include "Security/VNCSecurityContext.h"

// Sign-ins still to be built answer that they are not implemented, so the connection ends with a
// clear error instead of a wrong exchange.
void VNCSecurityMethods::authenticateAppleRemoteDesktop(VNCSecurityContext&) {
    throw VNCError(VNCProtocolError::notImplemented("Apple Remote Desktop Authentication"));
}

void VNCSecurityMethods::authenticateUltraVNCMSLogonII(VNCSecurityContext&) {
    throw VNCError(VNCProtocolError::notImplemented("UltraVNC MS-Logon II Authentication"));
}

void VNCSecurityMethods::negotiateVeNCrypt(VNCSecurityContext&) {
    throw VNCError(VNCProtocolError::notImplemented("VeNCrypt"));
}
