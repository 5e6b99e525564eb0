/*
 * Answers VNC authentication by encrypting the server's 16-byte challenge with DES in ECB mode,
 * under a key derived from the password, and writing it back.
 */
#include "Connection/VNCError.h"
#include "Security/VNCDES.h"
#include "Security/VNCSecurityContext.h"
#include "Transport/TransportNetworkConnection.h"

#include <openssl/crypto.h>

void VNCSecurityMethods::authenticateVNC(VNCSecurityContext& context) {
    auto& connection = context.securityConnection();
    std::array<uint8_t, 16> challenge;
    connection.readExact(challenge);

    auto credential = context.askDelegateForCredential(VNCAuthenticationType::vnc);
    auto* password = dynamic_cast<VNCPasswordCredential*>(credential.get());
    if (!password) throw VNCError::authentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided);

    // Only the password's first 8 bytes reach the key. The two 8-byte challenge blocks are
    // encrypted in place, and the key is wiped before any error is thrown.
    auto key = vncAuthenticationKey(
        std::span(reinterpret_cast<const uint8_t*>(password->password.data()), password->password.size()));
    const bool encrypted = desEncryptECB(key, challenge);
    OPENSSL_cleanse(key.data(), key.size());
    if (!encrypted) throw VNCError::authentication(VNCAuthenticationError::Kind::encryptionFailed);
    connection.write(challenge);
}
