/*
 * Builds VNC's DES keys and runs DES encryption in place through OpenSSL's low-level API. Each key
 * schedule is set up, used and wiped while one process-wide mutex is held.
 */
#include "Security/VNCDES.h"

#define OPENSSL_SUPPRESS_DEPRECATED 1  // DES is only reachable through the low-level API in OpenSSL 3
#include <openssl/crypto.h>
#include <openssl/des.h>

#include <algorithm>

// A function-local static, so the mutex is created on first use and the same one is returned to
// every caller.
std::mutex& vncDESLock() {
    static std::mutex lock;
    return lock;
}

std::array<uint8_t, 8> vncAuthenticationKey(std::span<const uint8_t> password) {
    std::array<uint8_t, 8> key{};
    // Bits are mirrored within each byte: 0x01 becomes 0x80 and 0x61 becomes 0x86. Bytes past the
    // 8th are ignored, and a shorter password leaves the remaining key bytes zero.
    for (size_t i = 0; i < key.size() && i < password.size(); ++i) {
        uint8_t b = password[i];
        uint8_t reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (b & (1u << bit)) reversed |= static_cast<uint8_t>(0x80u >> bit);
        key[i] = reversed;
    }
    return key;
}

namespace {

// A key schedule set up under the caller's hold of the DES lock, wiped when it goes.
struct KeySchedule {
    explicit KeySchedule(const std::array<uint8_t, 8>& key) {
        DES_cblock keyBlock;
        std::copy(key.begin(), key.end(), keyBlock);
        // Unchecked set-up accepts any 8 bytes without parity or weak-key rejection.
        DES_set_key_unchecked(&keyBlock, &schedule);
        OPENSSL_cleanse(keyBlock, sizeof keyBlock);
    }
    ~KeySchedule() { OPENSSL_cleanse(&schedule, sizeof schedule); }
    KeySchedule(const KeySchedule&) = delete;
    KeySchedule& operator=(const KeySchedule&) = delete;

    DES_key_schedule schedule;
};

}  // namespace

bool desEncryptECB(const std::array<uint8_t, 8>& key, std::span<uint8_t> blocks) {
    if (blocks.size() % 8 != 0) return false;
    // The guard is declared before the schedule, so the schedule is destroyed and wiped before the
    // lock is released.
    std::lock_guard guard(vncDESLock());
    KeySchedule keySchedule(key);
    for (size_t at = 0; at < blocks.size(); at += 8) {
        DES_cblock in, out;
        std::copy_n(blocks.begin() + static_cast<ptrdiff_t>(at), 8, in);
        DES_ecb_encrypt(&in, &out, &keySchedule.schedule, DES_ENCRYPT);
        std::copy_n(out, 8, blocks.begin() + static_cast<ptrdiff_t>(at));
    }
    return true;
}

bool desEncryptCBC(const std::array<uint8_t, 8>& key, const std::array<uint8_t, 8>& iv, std::span<uint8_t> blocks) {
    if (blocks.size() % 8 != 0) return false;
    std::lock_guard guard(vncDESLock());
    KeySchedule keySchedule(key);
    DES_cblock chain;
    // The chain is a local copy of iv, so every call starts a fresh chain whatever
    // DES_ncbc_encrypt leaves in it.
    std::copy(iv.begin(), iv.end(), chain);
    DES_ncbc_encrypt(blocks.data(), blocks.data(), static_cast<long>(blocks.size()), &keySchedule.schedule, &chain,
                     DES_ENCRYPT);
    return true;
}
