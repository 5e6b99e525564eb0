#include "support/Ed25519TestKey.h"

#include <openssl/evp.h>

#include <stdexcept>

void Ed25519TestKey::Free::operator()(evp_pkey_st* key) const { EVP_PKEY_free(key); }

Ed25519TestKey::Ed25519TestKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {
    if (!key_) throw std::runtime_error("could not make an Ed25519 key");
}

Ed25519TestKey::~Ed25519TestKey() = default;
Ed25519TestKey::Ed25519TestKey(Ed25519TestKey&&) noexcept = default;

QByteArray Ed25519TestKey::publicKey() const {
    QByteArray raw(32, '\0');
    size_t length = static_cast<size_t>(raw.size());
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length) != 1)
        throw std::runtime_error("could not read the public key");
    return raw;
}

QByteArray Ed25519TestKey::sign(const QByteArray& message) const {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    QByteArray signature(64, '\0');
    size_t length = static_cast<size_t>(signature.size());
    const bool signedIt = context && EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_.get()) == 1 &&
                          EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                                         reinterpret_cast<const unsigned char*>(message.constData()),
                                         static_cast<size_t>(message.size())) == 1;
    EVP_MD_CTX_free(context);
    if (!signedIt) throw std::runtime_error("could not sign");
    return signature;
}
