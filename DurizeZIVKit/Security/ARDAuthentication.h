#pragma once

#include "Connection/VNCCredential.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace VNCProtocol {

// What an Apple Remote Desktop server (security type 30) sends: a Diffie-Hellman group and its
// public value. The client answers with 128 AES-encrypted credential bytes, then its own public value.
struct ARDAuthentication {
    static constexpr VNCAuthenticationType authenticationType = VNCAuthenticationType::appleRemoteDesktop;
    static constexpr size_t credentialBlockSize = 128;
    static constexpr size_t credentialFieldCapacity = 63;  // UTF-8 bytes before the terminating zero
    static constexpr size_t passwordOffset = 64;
    // Real servers use 128 bytes. The bound keeps a hostile server from asking for a modular
    // exponentiation that would run for minutes.
    static constexpr uint16_t maximumKeySize = 512;

    std::array<uint8_t, 2> generator{};
    uint16_t keySize = 0;
    std::vector<uint8_t> prime;    // keySize bytes, big-endian
    std::vector<uint8_t> peerKey;  // keySize bytes, big-endian

    // None unless the generator is 2 bytes and the prime and the peer key are keySize bytes each.
    static std::optional<ARDAuthentication> make(std::span<const uint8_t> generator, uint16_t keySize,
                                                 std::vector<uint8_t> prime, std::vector<uint8_t> peerKey);

    // The client's side of the exchange. The public value and the secret are left-padded to the key
    // size: servers read the public value as exactly keySize bytes and hash the keySize-byte secret.
    struct DiffieHellmanKeyAgreement {
        std::vector<uint8_t> publicKey;   // keySize bytes
        std::vector<uint8_t> privateKey;  // big-endian without leading zeros; never sent
        std::vector<uint8_t> secretKey;   // keySize bytes

        DiffieHellmanKeyAgreement() = default;
        DiffieHellmanKeyAgreement(DiffieHellmanKeyAgreement&&) = default;
        DiffieHellmanKeyAgreement& operator=(DiffieHellmanKeyAgreement&&) = default;
        ~DiffieHellmanKeyAgreement();

        // None when the group is unusable (a prime below 2, a key size of 0 or above the bound) or a
        // value comes out as zero.
        static std::optional<DiffieHellmanKeyAgreement> make(const ARDAuthentication& authentication);
    };

    using CredentialBlock = std::array<uint8_t, credentialBlockSize>;

    // Random bytes with the user name at offset 0 and the password at offset 64, each cut to 63 UTF-8
    // bytes at a character boundary and followed by a zero byte. None when no random bytes are available.
    static std::optional<CredentialBlock> credentialBlock(std::string_view username, std::string_view password);

    // AES-128-ECB under MD5(secret). None when the cipher fails.
    static std::optional<CredentialBlock> encryptCredentials(const CredentialBlock& block,
                                                             std::span<const uint8_t> secret);
};

// The longest prefix of `text` of at most `maximumBytes` bytes that does not split a UTF-8 character.
std::string_view utf8Prefix(std::string_view text, size_t maximumBytes);

}  // namespace VNCProtocol
