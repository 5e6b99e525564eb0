/*
 * Runs the client side of UltraVNC MS-Logon II sign-in with a Diffie-Hellman exchange over 64-bit
 * numbers. make checks that the server's generator, modulus and public value are 8 bytes each.
 * DiffieHellmanKeyAgreement::make decodes them, rejects values above maximumValue, draws a private
 * value and computes the public value and secret with modularPower. encryptCredentials then
 * DES-CBC-encrypts the fixed-size name and password fields under a key taken from the secret. The
 * handler below runs these steps in order and writes the public value before the credentials.
 */
#include "Security/UltraVNCMSLogonIIAuthentication.h"

#include "Connection/VNCError.h"
#include "Security/VNCDES.h"
#include "Security/VNCSecurityContext.h"
#include "Transport/TransportNetworkConnection.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

namespace VNCProtocol {

namespace {

// Folds 8 bytes, most significant first, so 00 00 00 00 00 00 01 00 gives 256.
uint64_t bigEndian64(const std::array<uint8_t, 8>& bytes) {
    uint64_t value = 0;
    for (uint8_t b : bytes) value = value << 8 | b;
    return value;
}

// The inverse of bigEndian64: the loop fills from the last index and shifts value right 8 bits
// each step, so 256 gives 00 00 00 00 00 00 01 00.
std::array<uint8_t, 8> bigEndianBytes(uint64_t value) {
    std::array<uint8_t, 8> bytes;
    for (int i = 7; i >= 0; --i, value >>= 8) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    return bytes;
}

// Uniform in 2 ... maximumValue, by rejection from 31 random bits.
std::optional<uint64_t> drawPrivateValue() {
    // count = 2147483645, the number of values in 2 ... 2147483646. A 31-bit draw in 0 ..< count
    // maps to draw + 2, so 0 gives 2 and 2147483644 gives 2147483646. The three draws at or above
    // count are redrawn, which keeps every value equally likely.
    constexpr uint32_t count = UltraVNCMSLogonIIAuthentication::maximumValue - 1;  // values 2 ... maximum
    for (;;) {
        uint32_t draw;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1) return std::nullopt;
        draw &= 0x7FFFFFFF;
        if (draw < count) return uint64_t{draw} + 2;
    }
}

}  // namespace

std::optional<UltraVNCMSLogonIIAuthentication> UltraVNCMSLogonIIAuthentication::make(std::span<const uint8_t> generator,
                                                                                     std::span<const uint8_t> modulus,
                                                                                     std::span<const uint8_t> resp) {
    if (generator.size() != 8 || modulus.size() != 8 || resp.size() != 8) return std::nullopt;
    UltraVNCMSLogonIIAuthentication authentication;
    std::copy(generator.begin(), generator.end(), authentication.generator.begin());
    std::copy(modulus.begin(), modulus.end(), authentication.modulus.begin());
    std::copy(resp.begin(), resp.end(), authentication.resp.begin());
    return authentication;
}

// Square-and-multiply over the exponent's bits. For 3^5 mod 7: the first bit sets result to 3 and
// squares base to 2. The zero bit only squares base to 4. The last bit sets result to 3 * 4 mod 7
// = 5, matching 243 mod 7.
uint64_t UltraVNCMSLogonIIAuthentication::modularPower(uint64_t base, uint64_t exponent, uint64_t modulus) {
    if (modulus < 2) return 0;
    // Past the modulus check the modulus is at least 2, so 1 is already a reduced result.
    if (exponent == 0) return 1;
    // 128-bit products keep every intermediate value exact for any 64-bit modulus.
    using Wide = unsigned __int128;
    uint64_t result = 1;
    base %= modulus;
    while (exponent) {
        if (exponent & 1) result = static_cast<uint64_t>(Wide{result} * base % modulus);
        base = static_cast<uint64_t>(Wide{base} * base % modulus);
        exponent >>= 1;
    }
    return result;
}

UltraVNCMSLogonIIAuthentication::DiffieHellmanKeyAgreement::~DiffieHellmanKeyAgreement() {
    OPENSSL_cleanse(privateKey.data(), privateKey.size());
    OPENSSL_cleanse(secretKey.data(), secretKey.size());
}

std::optional<UltraVNCMSLogonIIAuthentication::DiffieHellmanKeyAgreement>
UltraVNCMSLogonIIAuthentication::DiffieHellmanKeyAgreement::make(const UltraVNCMSLogonIIAuthentication& authentication) {
    const uint64_t generator = bigEndian64(authentication.generator);
    const uint64_t modulus = bigEndian64(authentication.modulus);
    const uint64_t resp = bigEndian64(authentication.resp);
    // Rejecting values above maximumValue keeps each one within 31 bits.
    if (generator > maximumValue || modulus > maximumValue || resp > maximumValue) return std::nullopt;
    const auto privateValue = drawPrivateValue();
    if (!privateValue) return std::nullopt;
    DiffieHellmanKeyAgreement agreement;
    // All three values are stored as 8 big-endian bytes; the public value is sent in this form and
    // the secret feeds the DES key and IV.
    agreement.privateKey = bigEndianBytes(*privateValue);
    agreement.publicKey = bigEndianBytes(modularPower(generator, *privateValue, modulus));
    agreement.secretKey = bigEndianBytes(modularPower(resp, *privateValue, modulus));
    return agreement;
}

std::optional<UltraVNCMSLogonIIAuthentication::Credentials> UltraVNCMSLogonIIAuthentication::encryptCredentials(
    std::string_view username, std::string_view password, const std::array<uint8_t, 8>& secret) {
    // The buffer starts as zeros, so a short name or password is zero-padded. A long one is cut at
    // 256 or 64 bytes.
    Credentials credentials{};
    const std::span<uint8_t> usernameField(credentials.data(), usernameFieldSize);
    const std::span<uint8_t> passwordField(credentials.data() + usernameFieldSize, passwordFieldSize);
    std::copy_n(username.begin(), std::min(username.size(), usernameField.size()), usernameField.begin());
    std::copy_n(password.begin(), std::min(password.size(), passwordField.size()), passwordField.begin());

    // Both fields use the same key and the same IV, each as a fresh CBC chain. Their sizes, 256
    // and 64, are multiples of 8 as desEncryptCBC requires.
    auto key = vncAuthenticationKey(secret);
    const bool ok = desEncryptCBC(key, secret, usernameField) && desEncryptCBC(key, secret, passwordField);
    OPENSSL_cleanse(key.data(), key.size());
    // On failure the partly encrypted buffer is wiped before it is dropped.
    if (!ok) {
        OPENSSL_cleanse(credentials.data(), credentials.size());
        return std::nullopt;
    }
    return credentials;
}

}  // namespace VNCProtocol

// The server sends generator, modulus and public value as 8 bytes each. Unlike the Apple exchange,
// the client's public value is written before the credentials.
void VNCSecurityMethods::authenticateUltraVNCMSLogonII(VNCSecurityContext& context) {
    using VNCProtocol::UltraVNCMSLogonIIAuthentication;
    auto& connection = context.securityConnection();
    const std::vector<uint8_t> generator = connection.read(8);
    const std::vector<uint8_t> modulus = connection.read(8);
    const std::vector<uint8_t> resp = connection.read(8);
    const auto authentication = UltraVNCMSLogonIIAuthentication::make(generator, modulus, resp);
    if (!authentication) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);

    auto credential = context.askDelegateForCredential(UltraVNCMSLogonIIAuthentication::authenticationType);
    const auto* login = dynamic_cast<const VNCUsernamePasswordCredential*>(credential.get());
    if (!login) throw VNCError::authentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided);

    const auto fail = [] {
        return VNCError::authentication(VNCAuthenticationError::Kind::ultraVNCMSLogonIIAuthenticationFailed);
    };
    const auto agreement = UltraVNCMSLogonIIAuthentication::DiffieHellmanKeyAgreement::make(*authentication);
    if (!agreement) throw fail();
    const auto credentials =
        UltraVNCMSLogonIIAuthentication::encryptCredentials(login->username, login->password, agreement->secretKey);
    if (!credentials) throw fail();

    connection.write(agreement->publicKey);
    connection.write(*credentials);
}
