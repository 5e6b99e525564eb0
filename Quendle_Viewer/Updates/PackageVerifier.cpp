#include "PackageVerifier.h"

#include <QFile>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace {

constexpr qint64 hashChunkBytes = 4 * 1024 * 1024;

struct DigestContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;

bool matchesSha256(const uchar* data, qint64 size, const QByteArray& expected, const std::atomic<bool>& stop) {
    DigestContext context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return false;
    for (qint64 offset = 0; offset < size; offset += hashChunkBytes) {
        if (stop.load(std::memory_order_relaxed)) return false;
        const qint64 length = std::min(hashChunkBytes, size - offset);
        if (EVP_DigestUpdate(context.get(), data + offset, static_cast<size_t>(length)) != 1) return false;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1) return false;
    return digestLength == static_cast<unsigned>(expected.size()) &&
           CRYPTO_memcmp(digest, expected.constData(), digestLength) == 0;
}

bool hasValidSignature(const uchar* data, qint64 size, const QByteArray& signature, const QByteArray& publicKey) {
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                        reinterpret_cast<const unsigned char*>(publicKey.constData()),
                                        static_cast<size_t>(publicKey.size())));
    DigestContext context(EVP_MD_CTX_new());
    if (!key || !context) return false;
    // Ed25519 hashes internally, so no digest is named and the message goes in whole.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            static_cast<size_t>(signature.size()), data, static_cast<size_t>(size)) == 1;
}

}  // namespace

PackageVerifier::PackageVerifier(QByteArray publicKey) : publicKey_(std::move(publicKey)) {
    pool_.setMaxThreadCount(1);
}

PackageVerifier::~PackageVerifier() { cancelAndWait(); }

void PackageVerifier::cancelAndWait() {
    cancel();
    pool_.waitForDone();
}

void PackageVerifier::verify(const QString& path, Expectation expectation, std::function<void(Verdict)> completion) {
    cancel();
    const quint64 generation = ++generation_;
    auto stop = std::make_shared<std::atomic<bool>>(false);
    stop_ = stop;
    pool_.start([this, path, expectation = std::move(expectation), completion = std::move(completion), stop,
                 generation, publicKey = publicKey_] {
        const Verdict verdict = check(path, expectation, publicKey, *stop);
        // The destructor waits for this task, so the context is still there to post to; the
        // answer runs on the owner's thread, where generation_ is read and written.
        QMetaObject::invokeMethod(
            &context_,
            [this, completion, generation, verdict] {
                if (generation == generation_) completion(verdict);
            },
            Qt::QueuedConnection);
    });
}

void PackageVerifier::cancel() {
    ++generation_;
    if (stop_) stop_->store(true, std::memory_order_relaxed);
    stop_.reset();
}

PackageVerifier::Verdict PackageVerifier::check(const QString& path, const Expectation& expectation,
                                                const QByteArray& publicKey, const std::atomic<bool>& stop) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return Verdict::unreadable;
    const qint64 size = file.size();
    if (size != expectation.size) return Verdict::wrongSize;
    if (size == 0) return Verdict::wrongChecksum;  // Never announced: the feed's size is at least 1.
    const uchar* data = file.map(0, size);
    if (!data) return Verdict::unreadable;
    if (!matchesSha256(data, size, expectation.sha256, stop))
        return stop.load() ? Verdict::unreadable : Verdict::wrongChecksum;
    if (!hasValidSignature(data, size, expectation.signature, publicKey)) return Verdict::wrongSignature;
    return Verdict::verified;
}
