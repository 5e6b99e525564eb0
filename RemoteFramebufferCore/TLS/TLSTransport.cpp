/*
 * Runs an OpenSSL client over another VNCTransport using two memory BIOs. The library reads
 * ciphertext from one and writes records into the other, while this code moves bytes between them
 * and the underlying transport. wrapping() builds the context and SSL object and completes the
 * handshake before returning. sslMutex_ guards the SSL object and the closed_, cancelled_,
 * failure_ and fetch state, and outputMutex_ keeps senders one at a time so records leave in
 * order. Only one thread reads the underlying transport at a time; the others wait on
 * ciphertextArrived_ for the next fetch generation.
 */
#include "TLS/TLSTransport.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <algorithm>

namespace {

std::string openSSLReason() {
    // This peeks the newest entry without removing it. Callers clear the queue before each
    // operation, so the entry belongs to that operation.
    const unsigned long code = ERR_peek_last_error();
    const char* reason = code ? ERR_reason_error_string(code) : nullptr;
    return reason ? reason : "no reason was given";
}

}  // namespace

// ---- Failure

TLSTransport::Failure::Failure(Kind kind, std::string host, std::string reason)
    : kind_(kind), host_(std::move(host)), reason_(std::move(reason)) {
    switch (kind_) {
    case Kind::cannotVerifyCertificateWithoutAName:
        text_ = "“" + host_ +
                "” is an address rather than a name, and a certificate cannot be checked against it. Connect by host "
                "name instead.";
        break;
    case Kind::certificateRejected:
        text_ = "the server’s certificate could not be verified for “" + host_ + "”: " + reason_;
        break;
    case Kind::tlsError: text_ = "the TLS connection failed: " + reason_; break;
    case Kind::closed: text_ = "the TLS connection closed"; break;
    case Kind::closedDuringHandshake:
        text_ = "the connection closed during the TLS handshake, before either side had finished";
        break;
    }
}

TLSTransport::Failure TLSTransport::Failure::cannotVerifyCertificateWithoutAName(std::string host) {
    return Failure(Kind::cannotVerifyCertificateWithoutAName, std::move(host), {});
}
TLSTransport::Failure TLSTransport::Failure::certificateRejected(std::string host, std::string reason) {
    return Failure(Kind::certificateRejected, std::move(host), std::move(reason));
}
TLSTransport::Failure TLSTransport::Failure::tlsError(std::string reason) {
    return Failure(Kind::tlsError, {}, std::move(reason));
}
TLSTransport::Failure TLSTransport::Failure::closed() { return Failure(Kind::closed, {}, {}); }
TLSTransport::Failure TLSTransport::Failure::closedDuringHandshake() {
    return Failure(Kind::closedDuringHandshake, {}, {});
}

// ---- Set-up

bool TLSTransport::isAddress(const std::string& host) {
    // An empty host counts as an address, so it never becomes an SNI or verification name.
    if (host.empty()) return true;
    // The buffer is sized for an IPv6 address, the larger of the two results.
    unsigned char address[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::shared_ptr<TLSTransport> TLSTransport::wrapping(std::shared_ptr<VNCTransport> underlying,
                                                     const std::string& serverHostname,
                                                     const TLSConfiguration& configuration) {
    const bool verifies = configuration.verifiesCertificates();
    // Addresses are neither sent as SNI nor checked, so with verification on they are refused
    // right away.
    const std::string name = isAddress(serverHostname) ? std::string() : serverHostname;
    if (name.empty() && verifies) throw Failure::cannotVerifyCertificateWithoutAName(serverHostname);

    // This drops errors left by earlier calls, so openSSLReason() describes this set-up.
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) throw Failure::tlsError(openSSLReason());
    // A renegotiation would let a write wait for the peer; no VNC server needs one.
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION);
    if (verifies) {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
        // The system trust store is loaded first, and the extra authorities are added beside it
        // rather than replacing it.
        if (SSL_CTX_set_default_verify_paths(context.get()) != 1) throw Failure::tlsError(openSSLReason());
        const std::string& extra = configuration.additionalCertificateAuthorities;
        if (!extra.empty() && SSL_CTX_load_verify_locations(context.get(), extra.c_str(), nullptr) != 1) {
            throw Failure::tlsError(openSSLReason());
        }
    } else {
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    }

    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    // The SSL object never touches a socket: it takes incoming ciphertext from fromNetwork and
    // leaves outgoing records in toNetwork.
    BIO* fromNetwork = BIO_new(BIO_s_mem());
    BIO* toNetwork = BIO_new(BIO_s_mem());
    if (!ssl || !fromNetwork || !toNetwork) {
        // SSL_set_bio has not yet taken the BIOs, so both are freed here; BIO_free accepts null.
        BIO_free(fromNetwork);
        BIO_free(toNetwork);
        throw Failure::tlsError(openSSLReason());
    }
    // An empty input buffer means "wait for more", never end of stream.
    BIO_set_mem_eof_return(fromNetwork, -1);
    // From here the SSL object owns both BIOs and frees them along with itself.
    SSL_set_bio(ssl.get(), fromNetwork, toNetwork);
    SSL_set_connect_state(ssl.get());
    if (!name.empty()) {
        if (SSL_set_tlsext_host_name(ssl.get(), name.c_str()) != 1) throw Failure::tlsError(openSSLReason());
        if (verifies) {
            X509_VERIFY_PARAM* parameters = SSL_get0_param(ssl.get());
            // Only whole-label wildcards in the certificate may match the name.
            X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            if (X509_VERIFY_PARAM_set1_host(parameters, name.c_str(), name.size()) != 1) {
                throw Failure::tlsError(openSSLReason());
            }
        }
    }

    // The transport takes ownership of the SSL object. The name is kept only when verifying,
    // because libraryFailure uses its presence to decide whether to report a certificate
    // rejection.
    std::shared_ptr<TLSTransport> transport(new TLSTransport(underlying, ssl.release(), verifies ? name : ""));
    try {
        transport->handshake();
    } catch (...) {
        // The caller hears of the failure from what is thrown. Its state handler is taken off first, so
        // the cancellation below does not reach it as a second, vaguer reason for the same end.
        underlying->setTransportStateHandler(nullptr);
        underlying->cancelTransport();
        throw;
    }
    return transport;
}

TLSTransport::TLSTransport(std::shared_ptr<VNCTransport> underlying, SSL* ssl, std::string verifiedName)
    : underlying_(std::move(underlying)), verifiedName_(std::move(verifiedName)), ssl_(ssl), incoming_(stepSize) {}

TLSTransport::~TLSTransport() { SSL_free(ssl_); }

std::exception_ptr TLSTransport::libraryFailure(int sslError, bool duringHandshake) const {
    // During a verifying handshake, a failed chain or name check is reported as
    // certificateRejected with OpenSSL's text for the verify result, ahead of any generic reason.
    if (duringHandshake && !verifiedName_.empty()) {
        const long verification = SSL_get_verify_result(ssl_);
        if (verification != X509_V_OK) {
            return std::make_exception_ptr(
                Failure::certificateRejected(verifiedName_, X509_verify_cert_error_string(verification)));
        }
    }
    // SSL_ERROR_SYSCALL with an empty error queue has no reason text, so it gets a fixed message.
    if (sslError == SSL_ERROR_SYSCALL && ERR_peek_last_error() == 0) {
        return std::make_exception_ptr(Failure::tlsError("the TLS library reported an unexpected end"));
    }
    return std::make_exception_ptr(Failure::tlsError(openSSLReason()));
}

void TLSTransport::handshake() {
    std::unique_lock lock(sslMutex_);
    // Each SSL_ERROR_WANT_READ means the handshake needs the server's next flight: records
    // produced so far are sent, then more ciphertext is fetched.
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(ssl_);
        if (result == 1) break;
        const int error = SSL_get_error(ssl_, result);
        if (error != SSL_ERROR_WANT_READ) {
            // The reason is taken before the queue is cleared, because libraryFailure reads it.
            const std::exception_ptr failure = libraryFailure(error, true);
            ERR_clear_error();
            lock.unlock();
            // Tell the server why, if the link still carries it.
            try {
                flushCiphertext();
            } catch (...) {
            }
            std::rethrow_exception(failure);
        }
        // flushCiphertext takes sslMutex_ itself, which is not recursive, so it must be released
        // first.
        lock.unlock();
        try {
            flushCiphertext();
        } catch (...) {
            // A failed send during the handshake is reported as closedDuringHandshake rather than
            // as the underlying error.
            throw Failure::closedDuringHandshake();
        }
        lock.lock();
        fetchCiphertext(lock);
        // closed_ is set when the underlying read threw or returned nothing.
        if (closed_ || cancelled_) throw Failure::closedDuringHandshake();
    }
    lock.unlock();
    try {
        flushCiphertext();  // the client's last handshake message
    } catch (...) {
        throw Failure::closedDuringHandshake();
    }
}

// ---- Moving ciphertext

void TLSTransport::fetchCiphertext(std::unique_lock<std::mutex>& lock) {
    // Another thread is already reading the underlying transport. This waits until its fetch
    // completes (the generation moves) or cancellation, and the caller then retries with whatever
    // that fetch delivered.
    if (fetching_) {
        const uint64_t generation = fetchGeneration_;
        ciphertextArrived_.wait(lock, [&] { return fetchGeneration_ != generation || cancelled_; });
        return;
    }
    fetching_ = true;
    // The underlying read can block, so it runs without sslMutex_; writers, cancel and other
    // readers can still take the lock.
    lock.unlock();
    size_t count = 0;
    bool ended = false;
    try {
        count = underlying_->readTransport(1, incoming_.size(), incoming_.data());
    } catch (...) {
        ended = true;
    }
    lock.lock();
    fetching_ = false;
    ++fetchGeneration_;
    // An exception, zero bytes or a count larger than was asked for all mark the link closed.
    if (ended || count == 0 || count > incoming_.size()) {
        closed_ = true;
    } else if (BIO_write(SSL_get_rbio(ssl_), incoming_.data(), static_cast<int>(count)) != static_cast<int>(count)) {
        // Only the first stored failure is kept.
        if (!failure_) failure_ = std::make_exception_ptr(Failure::tlsError(openSSLReason()));
    }
    // Every waiter is woken, whether this fetch delivered data, closed the link or failed.
    ciphertextArrived_.notify_all();
}

// Called with sslMutex_ held. It tells whether records are waiting in toNetwork.
bool TLSTransport::hasProducedCiphertext() { return BIO_ctrl_pending(SSL_get_wbio(ssl_)) > 0; }

void TLSTransport::sendProducedCiphertext() {
    {
        std::lock_guard lock(sslMutex_);
        BIO* toNetwork = SSL_get_wbio(ssl_);
        // Everything waiting is taken under sslMutex_, then sent without it, so a blocking
        // underlying write does not stall readers. outgoing_ is shared, and callers hold
        // outputMutex_ for that reason.
        outgoing_.resize(BIO_ctrl_pending(toNetwork));
        if (!outgoing_.empty() && BIO_read(toNetwork, outgoing_.data(), static_cast<int>(outgoing_.size())) !=
                                      static_cast<int>(outgoing_.size())) {
            outgoing_.clear();
        }
    }
    if (outgoing_.empty()) return;
    try {
        underlying_->writeTransport(outgoing_);
    } catch (...) {
        {
            std::lock_guard lock(sslMutex_);
            // A failed send marks the link closed and wakes fetch waiters before passing the error
            // on.
            closed_ = true;
        }
        ciphertextArrived_.notify_all();
        throw;
    }
}

void TLSTransport::flushCiphertext() {
    std::lock_guard output(outputMutex_);
    sendProducedCiphertext();
}

void TLSTransport::throwIfUnusable() const {
    // The order sets which error a caller sees: cancellation, then a stored failure, then plain
    // closure.
    if (cancelled_) throw Failure::closed();
    if (failure_) std::rethrow_exception(failure_);
    if (closed_) throw Failure::closed();
}

// ---- VNCTransport

bool TLSTransport::isTransportReady() const {
    std::lock_guard lock(sslMutex_);
    return !cancelled_ && !closed_ && !failure_;
}

VNCTransportState TLSTransport::transportState() const {
    // Any unusable condition, including a failure or the server's close, is reported as cancelled.
    return isTransportReady() ? VNCTransportState::ready() : VNCTransportState::cancelled();
}

// The handler goes straight to the underlying transport; this class raises no state changes of its
// own.
void TLSTransport::setTransportStateHandler(StateHandler handler) { underlying_->setTransportStateHandler(std::move(handler)); }

void TLSTransport::cancelTransport() {
    {
        std::lock_guard lock(sslMutex_);
        // A second cancel does nothing. Waiters in fetchCiphertext are woken so they see
        // cancelled_.
        if (cancelled_) return;
        cancelled_ = true;
    }
    ciphertextArrived_.notify_all();
    underlying_->cancelTransport();
}

size_t TLSTransport::readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) {
    if (maximumLength == 0) return 0;
    // For example, minimumLength 0 with maximumLength 100 becomes 1, so the call waits for at
    // least one byte, and a minimumLength of 500 becomes 100.
    const size_t minimum = std::clamp<size_t>(minimumLength, 1, maximumLength);
    size_t got = 0;
    std::unique_lock lock(sslMutex_);
    for (;;) {
        if (cancelled_) throw Failure::closed();
        // Already decrypted data is drained first. WANT_READ means the buffered ciphertext holds
        // no complete record.
        while (got < maximumLength && !closed_ && !failure_) {
            size_t count = 0;
            ERR_clear_error();
            if (SSL_read_ex(ssl_, buffer + got, maximumLength - got, &count) == 1) {
                got += count;
                continue;
            }
            const int error = SSL_get_error(ssl_, 0);
            if (error == SSL_ERROR_WANT_READ) break;
            if (error == SSL_ERROR_ZERO_RETURN) {
                closed_ = true;  // the server's close_notify
            } else {
                failure_ = libraryFailure(error, false);
            }
            ERR_clear_error();
        }
        // Reading can produce records of our own (a key update's answer, an alert). They go out now
        // unless a write is under way; the reader never waits for a write, whose peer may be waiting
        // for us to read. A busy writer or the next read sends them.
        if (hasProducedCiphertext()) {
            lock.unlock();
            if (std::unique_lock output(outputMutex_, std::try_to_lock); output.owns_lock()) {
                try {
                    sendProducedCiphertext();
                } catch (...) {
                }
            }
            lock.lock();
        }
        // The call returns once the minimum is met, even if closed_ or failure_ was set meanwhile;
        // the next call then throws.
        if (got >= minimum) return got;
        throwIfUnusable();
        // Ciphertext is fetched only when short of the minimum, so a read never blocks once enough
        // plaintext is on hand.
        fetchCiphertext(lock);
    }
}

void TLSTransport::writeTransport(std::span<const uint8_t> data) {
    std::lock_guard output(outputMutex_);
    size_t offset = 0;
    while (offset < data.size()) {
        // Plaintext goes in steps of at most stepSize, each encrypted and sent before the next is
        // encrypted.
        const size_t chunk = std::min(stepSize, data.size() - offset);
        {
            std::unique_lock lock(sslMutex_);
            for (;;) {
                throwIfUnusable();
                size_t written = 0;
                ERR_clear_error();
                if (SSL_write_ex(ssl_, data.data() + offset, chunk, &written) == 1) {
                    offset += written;
                    break;
                }
                const int error = SSL_get_error(ssl_, 0);
                // The write needs data from the peer first, so it fetches and retries.
                // throwIfUnusable at the top of the loop ends this on close, cancel or failure.
                if (error == SSL_ERROR_WANT_READ) {
                    fetchCiphertext(lock);
                    continue;
                }
                // The failure is stored, and the next pass through the loop throws it from
                // throwIfUnusable.
                failure_ = libraryFailure(error, false);
                ERR_clear_error();
            }
        }
        // Sending happens outside sslMutex_ but still under outputMutex_, so reads can go on while
        // ciphertext leaves.
        sendProducedCiphertext();
    }
}
