#pragma once

#include "TLS/TLSConfiguration.h"
#include "Transport/VNCTransport.h"

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ssl_st;

// A TLS client over another VNCTransport: plaintext for the engine, ciphertext over the wrapped
// transport. OpenSSL runs over memory buffers and this class moves the ciphertext itself, so no
// socket or thread of its own is needed.
//
// Threads: one read may run alongside up to two writes. Every OpenSSL call is made under one lock,
// which is never held while the wrapped transport blocks: a reader takes the ciphertext outside the
// lock and feeds it in under it. A second lock, taken before the first, keeps the ciphertext of each
// write together and in the order OpenSSL produced it. cancelTransport() may come from any thread;
// it ends the wrapped transport, which wakes a blocked read or write.
class TLSTransport final : public VNCTransport {
public:
    class Failure : public std::exception {
    public:
        enum class Kind {
            cannotVerifyCertificateWithoutAName,
            certificateRejected,
            tlsError,
            closed,
            closedDuringHandshake,
        };

        static Failure cannotVerifyCertificateWithoutAName(std::string host);
        static Failure certificateRejected(std::string host, std::string reason);
        static Failure tlsError(std::string reason);
        static Failure closed();
        static Failure closedDuringHandshake();

        Kind kind() const { return kind_; }
        const std::string& host() const { return host_; }      // cannotVerifyCertificateWithoutAName, certificateRejected
        const std::string& reason() const { return reason_; }  // certificateRejected, tlsError: OpenSSL's words
        const std::string& description() const { return text_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        Failure(Kind kind, std::string host, std::string reason);

        Kind kind_;
        std::string host_, reason_, text_;
    };

    // Ciphertext is taken from the wrapped transport in steps of at most this many bytes, and
    // plaintext is encrypted in records of at most this many.
    static constexpr size_t stepSize = 16384;

    // Runs the client handshake over `underlying`, which must be ready, and returns the transport once
    // the handshake has completed. A host that is empty or a numeric address sends no server name and
    // cannot be verified: with full verification it fails before anything is sent. A failed
    // handshake removes the state handler of `underlying` and cancels it.
    static std::shared_ptr<TLSTransport> wrapping(std::shared_ptr<VNCTransport> underlying,
                                                  const std::string& serverHostname,
                                                  const TLSConfiguration& configuration);

    // True for an empty text or one inet_pton reads as an IPv4 or IPv6 address.
    static bool isAddress(const std::string& host);

    ~TLSTransport() override;
    TLSTransport(const TLSTransport&) = delete;
    TLSTransport& operator=(const TLSTransport&) = delete;

    bool isTransportReady() const override;
    VNCTransportState transportState() const override;
    void setTransportStateHandler(StateHandler handler) override;  // the wrapped transport's states
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override;
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override;
    void writeTransport(std::span<const uint8_t> data) override;

private:
    TLSTransport(std::shared_ptr<VNCTransport> underlying, ssl_st* ssl, std::string verifiedName);

    void handshake();
    // With sslMutex_ held through `lock`: one read of the wrapped transport (made outside the lock),
    // or, while another thread makes it, a wait for its outcome.
    void fetchCiphertext(std::unique_lock<std::mutex>& lock);
    // With outputMutex_ held: moves what OpenSSL has produced into outgoing_ and writes it out.
    void sendProducedCiphertext();
    void flushCiphertext();
    bool hasProducedCiphertext();  // with sslMutex_ held
    void throwIfUnusable() const;  // with sslMutex_ held
    std::exception_ptr libraryFailure(int sslError, bool duringHandshake) const;

    const std::shared_ptr<VNCTransport> underlying_;
    const std::string verifiedName_;  // empty when the certificate's name is not checked

    // Guards the SSL object and everything below it.
    mutable std::mutex sslMutex_;
    ssl_st* const ssl_;
    std::condition_variable ciphertextArrived_;
    bool fetching_ = false;  // a thread is reading the wrapped transport
    uint64_t fetchGeneration_ = 0;
    bool cancelled_ = false;
    bool closed_ = false;          // the peer closed the TLS stream or the wrapped transport ended
    std::exception_ptr failure_;   // the first TLS error; later reads and writes throw it
    std::vector<uint8_t> incoming_;  // used by the fetching thread alone

    // Held across a write to the wrapped transport, so records leave in order and stay together.
    std::mutex outputMutex_;
    std::vector<uint8_t> outgoing_;
};
