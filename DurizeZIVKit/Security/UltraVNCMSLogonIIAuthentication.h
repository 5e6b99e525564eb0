#pragma once

#include "Connection/VNCCredential.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace VNCProtocol {

// What an UltraVNC MS-Logon II server (security type 113) sends: a 64-bit Diffie-Hellman generator,
// modulus and public value. The client answers with its public value, then the user name and the
// password DES-CBC-encrypted under the shared secret.
struct UltraVNCMSLogonIIAuthentication {
    static constexpr VNCAuthenticationType authenticationType = VNCAuthenticationType::ultraVNCMSLogonII;
    static constexpr uint64_t maximumValue = 2147483646;  // one below 2^31 - 1
    static constexpr size_t usernameFieldSize = 256;
    static constexpr size_t passwordFieldSize = 64;
    static constexpr size_t credentialsSize = usernameFieldSize + passwordFieldSize;

    std::array<uint8_t, 8> generator{};
    std::array<uint8_t, 8> modulus{};
    std::array<uint8_t, 8> resp{};  // the server's public value

    // None unless every field is exactly 8 bytes.
    static std::optional<UltraVNCMSLogonIIAuthentication> make(std::span<const uint8_t> generator,
                                                               std::span<const uint8_t> modulus,
                                                               std::span<const uint8_t> resp);

    struct DiffieHellmanKeyAgreement {
        std::array<uint8_t, 8> publicKey{};
        std::array<uint8_t, 8> privateKey{};
        std::array<uint8_t, 8> secretKey{};

        ~DiffieHellmanKeyAgreement();

        // None when the generator, the modulus or the server's value is above maximumValue, or no
        // random bytes are available.
        static std::optional<DiffieHellmanKeyAgreement> make(const UltraVNCMSLogonIIAuthentication& authentication);
    };

    // base^exponent mod modulus; 0 for a modulus below 2, 1 for a zero exponent.
    static uint64_t modularPower(uint64_t base, uint64_t exponent, uint64_t modulus);

    using Credentials = std::array<uint8_t, credentialsSize>;

    // The user name cut or zero-padded to 256 bytes and the password to 64, each DES-CBC-encrypted
    // on a fresh chain: key = the secret with each byte's bits reversed, IV = the secret as it is.
    static std::optional<Credentials> encryptCredentials(std::string_view username, std::string_view password,
                                                         const std::array<uint8_t, 8>& secret);
};

}  // namespace VNCProtocol
