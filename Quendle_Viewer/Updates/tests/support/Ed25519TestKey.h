#pragma once

#include <QByteArray>

#include <memory>

struct evp_pkey_st;

// An Ed25519 key pair made fresh for a test run.
class Ed25519TestKey {
public:
    Ed25519TestKey();
    ~Ed25519TestKey();
    Ed25519TestKey(Ed25519TestKey&&) noexcept;

    QByteArray publicKey() const;  // 32 raw bytes.
    QByteArray sign(const QByteArray& message) const;  // 64 raw bytes.

private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    std::unique_ptr<evp_pkey_st, Free> key_;
};
