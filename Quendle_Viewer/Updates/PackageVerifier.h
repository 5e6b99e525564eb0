#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <functional>
#include <memory>

// Decides whether a downloaded package is the one the feed announced and the one this
// application's key signed, checking in this order: its size, its SHA-256, its Ed25519 signature
// over the whole file. The first mismatch is the verdict.
//
// verify() does the reading and hashing on a worker thread and calls back on the thread that
// owns the verifier (the main thread), so a large package never stalls the window. The file must
// not be touched until the callback. Destroying the verifier stops the work and waits for the
// worker, without calling back.
class PackageVerifier {
public:
    enum class Verdict { verified, wrongSize, wrongChecksum, wrongSignature, unreadable };

    struct Expectation {
        qint64 size;
        QByteArray sha256;     // 32 raw bytes.
        QByteArray signature;  // 64 raw bytes.
    };

    explicit PackageVerifier(QByteArray publicKey);
    ~PackageVerifier();
    PackageVerifier(const PackageVerifier&) = delete;
    PackageVerifier& operator=(const PackageVerifier&) = delete;

    void verify(const QString& path, Expectation expectation, std::function<void(Verdict)> completion);
    // Forgets the check in progress: its callback will not come.
    void cancel();
    // Cancels, then waits until the worker has let go of the file.
    void cancelAndWait();

    // The check itself, on the calling thread; stops early with `unreadable` once `stop` is set.
    static Verdict check(const QString& path, const Expectation& expectation, const QByteArray& publicKey,
                         const std::atomic<bool>& stop);

private:
    QByteArray publicKey_;
    QObject context_;  // Answers are queued to its thread.
    std::shared_ptr<std::atomic<bool>> stop_;
    quint64 generation_ = 0;
    QThreadPool pool_;  // Last, so that it is destroyed — and waited for — first.
};
