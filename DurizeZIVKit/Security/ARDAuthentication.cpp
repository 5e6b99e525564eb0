/*
 * Runs the client side of Apple Remote Desktop sign-in. The server's 2-byte generator, key size,
 * prime and public value are first checked for length by ARDAuthentication::make.
 * DiffieHellmanKeyAgreement::make then draws a private value and derives the client's public value
 * and the shared secret. credentialBlock fills a 128-byte block with the user name and password.
 * encryptCredentials encrypts that block with AES-128-ECB under MD5 of the secret. The handler
 * below runs these steps in that order and sends the ciphertext followed by the public value.
 */
#include "Security/ARDAuthentication.h"

#include "Connection/VNCError.h"
#include "Security/VNCSecurityContext.h"
#include "Transport/TransportNetworkConnection.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>

namespace VNCProtocol {

namespace {

// Deleters that let unique_ptr release OpenSSL objects on every early return. BN_clear_free also
// zeroes a number's digits before freeing it, which matters for the private value and the secret.
struct BignumFree {
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
struct BignumContextFree {
    void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

// Reads the bytes as an unsigned big-endian number, so {0x00, 0x02} gives 2. An allocation failure
// shows up as an empty Bignum, which the caller tests.
Bignum bignumFrom(std::span<const uint8_t> bytes) {
    return Bignum(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
}

// Big-endian bytes of `n`, left-padded to `length`; none when `n` does not fit.
std::optional<std::vector<uint8_t>> paddedBytes(const BIGNUM* n, size_t length) {
    // BN_bn2binpad writes n right-aligned and returns length, or -1 when n needs more bytes than
    // that. For example, n = 0x0102 with length 4 gives 00 00 01 02, and with length 1 gives none.
    std::vector<uint8_t> bytes(length);
    if (BN_bn2binpad(n, bytes.data(), static_cast<int>(length)) != static_cast<int>(length)) return std::nullopt;
    return bytes;
}

}  // namespace

// Once the text is longer than the limit, text[cut] exists. The loop then backs up while that byte
// is a continuation byte (10xxxxxx), so the cut lands before a lead byte. For "a" followed by C3
// A9 and a limit of 2, text[2] is A9, so cut drops to 1 at C3 and the result is "a".
std::string_view utf8Prefix(std::string_view text, size_t maximumBytes) {
    if (text.size() <= maximumBytes) return text;
    size_t cut = maximumBytes;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut);
}

std::optional<ARDAuthentication> ARDAuthentication::make(std::span<const uint8_t> generator, uint16_t keySize,
                                                         std::vector<uint8_t> prime, std::vector<uint8_t> peerKey) {
    // Only lengths are checked here. The upper bound on keySize and the prime's value are checked
    // in DiffieHellmanKeyAgreement::make.
    if (generator.size() != 2 || prime.size() != keySize || peerKey.size() != keySize) return std::nullopt;
    ARDAuthentication authentication;
    std::copy(generator.begin(), generator.end(), authentication.generator.begin());
    authentication.keySize = keySize;
    authentication.prime = std::move(prime);
    authentication.peerKey = std::move(peerKey);
    return authentication;
}

// Only the private value and the secret are wiped; the public value is sent to the server anyway.
ARDAuthentication::DiffieHellmanKeyAgreement::~DiffieHellmanKeyAgreement() {
    OPENSSL_cleanse(privateKey.data(), privateKey.size());
    OPENSSL_cleanse(secretKey.data(), secretKey.size());
}

std::optional<ARDAuthentication::DiffieHellmanKeyAgreement> ARDAuthentication::DiffieHellmanKeyAgreement::make(
    const ARDAuthentication& authentication) {
    const size_t keySize = authentication.keySize;
    // The fields are public, so an ARDAuthentication can arrive without passing through make. The
    // lengths are therefore checked again, and keySize is bounded here.
    if (keySize == 0 || keySize > maximumKeySize || authentication.prime.size() != keySize ||
        authentication.peerKey.size() != keySize) {
        return std::nullopt;
    }
    // The context, the private value and the secret come from OpenSSL's secure allocators. These
    // use the secure heap when one is set up.
    std::unique_ptr<BN_CTX, BignumContextFree> context(BN_CTX_secure_new());
    Bignum prime = bignumFrom(authentication.prime);
    Bignum generator = bignumFrom(authentication.generator);
    Bignum peerKey = bignumFrom(authentication.peerKey);
    Bignum privateKey(BN_secure_new()), publicKey(BN_new()), secret(BN_secure_new());
    if (!context || !prime || !generator || !peerKey || !privateKey || !publicKey || !secret) return std::nullopt;

    // No private value exists in 1 ..< prime for a prime below 2.
    if (BN_cmp(prime.get(), BN_value_one()) <= 0) return std::nullopt;
    // BN_priv_rand_range draws uniformly from 0 ..< prime, and redrawing on zero leaves 1 ..<
    // prime. A prime of 2 therefore always gives 1.
    do {
        if (!BN_priv_rand_range(privateKey.get(), prime.get())) return std::nullopt;
    } while (BN_is_zero(privateKey.get()));
    // Constant-time exponentiation needs an odd modulus, which every real group has.
    if (BN_is_odd(prime.get())) BN_set_flags(privateKey.get(), BN_FLG_CONSTTIME);

    // publicKey = generator^private mod prime and secret = peerKey^private mod prime. Both are
    // below prime, so each fits in keySize bytes.
    if (!BN_mod_exp(publicKey.get(), generator.get(), privateKey.get(), prime.get(), context.get())) return std::nullopt;
    if (!BN_mod_exp(secret.get(), peerKey.get(), privateKey.get(), prime.get(), context.get())) return std::nullopt;
    // A peer key of 0, or one equal to the prime, gives a zero secret whatever the private value
    // is. Such results are refused.
    if (BN_is_zero(publicKey.get()) || BN_is_zero(secret.get())) return std::nullopt;

    DiffieHellmanKeyAgreement agreement;
    auto publicBytes = paddedBytes(publicKey.get(), keySize);
    auto secretBytes = paddedBytes(secret.get(), keySize);
    if (!publicBytes || !secretBytes) return std::nullopt;
    agreement.publicKey = std::move(*publicBytes);
    agreement.secretKey = std::move(*secretBytes);
    // The private value is kept unpadded, at the minimal length that BN_num_bytes reports.
    agreement.privateKey.resize(static_cast<size_t>(BN_num_bytes(privateKey.get())));
    BN_bn2bin(privateKey.get(), agreement.privateKey.data());
    return agreement;
}

std::optional<ARDAuthentication::CredentialBlock> ARDAuthentication::credentialBlock(std::string_view username,
                                                                                      std::string_view password) {
    // The block starts as random bytes, so whatever follows each terminating zero is random rather
    // than zero.
    CredentialBlock block;
    if (RAND_bytes(block.data(), static_cast<int>(block.size())) != 1) return std::nullopt;
    // A field holds at most 63 bytes, so its zero lands no later than offset + 63. That is index
    // 63 for the user name and 127 for the password, both inside the 128-byte block.
    auto place = [&](std::string_view text, size_t offset) {
        const std::string_view field = utf8Prefix(text, credentialFieldCapacity);
        std::copy(field.begin(), field.end(), block.begin() + static_cast<ptrdiff_t>(offset));
        block[offset + field.size()] = 0;
    };
    place(username, 0);
    place(password, passwordOffset);
    return block;
}

std::optional<ARDAuthentication::CredentialBlock> ARDAuthentication::encryptCredentials(
    const CredentialBlock& block, std::span<const uint8_t> secret) {
    // The AES key is the 16-byte MD5 digest of the whole keySize-byte secret.
    std::array<uint8_t, 16> key;
    unsigned int keyLength = 0;
    if (EVP_Digest(secret.data(), secret.size(), key.data(), &keyLength, EVP_md5(), nullptr) != 1 ||
        keyLength != key.size()) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> cipher(EVP_CIPHER_CTX_new());
    CredentialBlock encrypted;
    int written = 0, finalWritten = 0;
    // Padding is off because 128 bytes is exactly eight AES blocks. Update then writes all 128
    // bytes and Final writes none, which the size check confirms.
    const bool ok = cipher && EVP_EncryptInit_ex(cipher.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr) == 1 &&
                    EVP_CIPHER_CTX_set_padding(cipher.get(), 0) == 1 &&
                    EVP_EncryptUpdate(cipher.get(), encrypted.data(), &written, block.data(),
                                      static_cast<int>(block.size())) == 1 &&
                    EVP_EncryptFinal_ex(cipher.get(), encrypted.data() + written, &finalWritten) == 1 &&
                    static_cast<size_t>(written + finalWritten) == encrypted.size();
    // The key is wiped on success and failure alike, before the result is returned.
    OPENSSL_cleanse(key.data(), key.size());
    if (!ok) return std::nullopt;
    return encrypted;
}

}  // namespace VNCProtocol

// The server sends 2 generator bytes, a 16-bit key size, then keySize bytes each of prime and
// public value. The credential is requested only after these pass make.
void VNCSecurityMethods::authenticateAppleRemoteDesktop(VNCSecurityContext& context) {
    using VNCProtocol::ARDAuthentication;
    auto& connection = context.securityConnection();
    const std::vector<uint8_t> generator = connection.read(2);
    const uint16_t keySize = connection.readUInt16();
    std::vector<uint8_t> prime = connection.read(keySize);
    std::vector<uint8_t> peerKey = connection.read(keySize);
    const auto authentication = ARDAuthentication::make(generator, keySize, std::move(prime), std::move(peerKey));
    if (!authentication) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);

    auto credential = context.askDelegateForCredential(ARDAuthentication::authenticationType);
    const auto* login = dynamic_cast<const VNCUsernamePasswordCredential*>(credential.get());
    if (!login) throw VNCError::authentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided);

    const auto fail = [] { return VNCError::authentication(VNCAuthenticationError::Kind::ardAuthenticationFailed); };
    const auto agreement = ARDAuthentication::DiffieHellmanKeyAgreement::make(*authentication);
    if (!agreement) throw fail();
    auto block = ARDAuthentication::credentialBlock(login->username, login->password);
    if (!block) throw fail();
    const auto encrypted = ARDAuthentication::encryptCredentials(*block, agreement->secretKey);
    // The plaintext block is wiped whether or not encryption succeeded.
    OPENSSL_cleanse(block->data(), block->size());
    if (!encrypted) throw fail();

    // The order is fixed: the encrypted credentials go first, then the public value.
    connection.write(*encrypted);
    connection.write(agreement->publicKey);
}
