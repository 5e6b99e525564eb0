/*
 * Tests TLSTransport, which wraps a ready VNCTransport in a TLS client session, against an OpenSSL
 * server thread on the other end of a socket pair. A test certificate authority issues a localhost
 * identity once per suite. Each test trusts that authority through a ScopedTrustStore, so
 * verification passes only for its certificates. The tests cover refusing addresses when
 * verifying, data in both directions, the text of each failure kind, closes during and after the
 * handshake, cancellation, concurrent reads and writes, and the policy's upgrade hook.
 */
#include "SocketPairTransport.h"
#include "TLS/TLSTransport.h"
#include "TLS/VeNCryptPolicy.h"
#include "support/TestCertificateAuthority.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <csignal>

#include <functional>
#include <thread>

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// An OpenSSL server on the test's end of a socket pair, running `script` after a completed handshake.
class TestTLSServer {
public:
    using Script = std::function<void(SSL*)>;

    // The server thread creates and frees its own SSL objects. accepted_ and serverName_ are
    // written on that thread and read only after join, which makes those writes visible to the
    // caller.
    TestTLSServer(int descriptor, const TestCertificateAuthority::Issued& identity, Script script = {})
        : descriptor_(descriptor) {
        // Ignoring SIGPIPE process-wide makes such a write return an error instead of ending the
        // test process.
        signal(SIGPIPE, SIG_IGN);  // OpenSSL's socket writes on a closed peer
        // identity is copied and script moved into the lambda, so the thread does not depend on
        // the caller's objects.
        thread_ = std::thread([this, identity, script = std::move(script)] {
            SSL_CTX* context = SSL_CTX_new(TLS_server_method());
            SSL_CTX_use_certificate_chain_file(context, identity.certificatePath.c_str());
            SSL_CTX_use_PrivateKey_file(context, identity.keyPath.c_str(), SSL_FILETYPE_PEM);
            SSL* ssl = SSL_new(context);
            SSL_set_fd(ssl, descriptor_);
            // The script runs only after a completed handshake. When the client aborts, as on a
            // rejected certificate, accepted_ stays false.
            if (SSL_accept(ssl) == 1) {
                accepted_ = true;
                // Name the client sent by SNI, or empty when none was sent, which the trusting
                // test relies on.
                const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                serverName_ = name ? name : "";
                if (script) script(ssl);
            }
            SSL_free(ssl);
            SSL_CTX_free(context);
            // Clears this thread's OpenSSL error queue, so a failed handshake leaves no queued
            // errors behind.
            ERR_clear_error();
        });
    }
    // Joins before closing so the descriptor is not closed under a running handshake or script.
    ~TestTLSServer() {
        join();
        close(descriptor_);
    }

    void join() {
        if (thread_.joinable()) thread_.join();
    }
    // Both accessors join first, so they block until the server thread has finished, script
    // included.
    bool accepted() {
        join();
        return accepted_;
    }
    std::string serverName() {
        join();
        return serverName_;
    }

private:
    int descriptor_;
    std::thread thread_;
    bool accepted_ = false;
    std::string serverName_;
};

// readTransport may return fewer bytes than asked, so this loops, asking for at least one each
// time until length bytes have arrived.
Bytes readExactly(VNCTransport& transport, size_t length) {
    Bytes bytes(length);
    size_t got = 0;
    while (got < length) got += transport.readTransport(1, length - got, bytes.data() + got);
    return bytes;
}

// SSL_read_ex may return less than asked; any error or close ends the loop with false.
bool sslReadExactly(SSL* ssl, uint8_t* out, size_t length) {
    size_t got = 0;
    while (got < length) {
        size_t n = 0;
        if (SSL_read_ex(ssl, out + got, length - got, &n) != 1) return false;
        got += n;
    }
    return true;
}

class TLSTransportTest : public ::testing::Test {
protected:
    // The authority and the localhost identity are shared by every test in the suite and freed
    // after the last one.
    static void SetUpTestSuite() {
        authority = new TestCertificateAuthority("Quendle Test CA");
        localhost = new TestCertificateAuthority::Issued(authority->issue("localhost", {"localhost"}));
    }
    static void TearDownTestSuite() {
        delete localhost;
        delete authority;
    }

    static TestCertificateAuthority* authority;
    static TestCertificateAuthority::Issued* localhost;

    // Per test: the authority is trusted for the test's duration, and a fresh socket pair is made.
    // The transport owns and closes the first end, and the second goes to the test's server.
    ScopedTrustStore trust{authority->certificatePath()};
    std::pair<int, int> pair = SocketPairTransport::makePair();
    std::shared_ptr<SocketPairTransport> underlying = std::make_shared<SocketPairTransport>(pair.first);
};

TestCertificateAuthority* TLSTransportTest::authority = nullptr;
TestCertificateAuthority::Issued* TLSTransportTest::localhost = nullptr;

// Every string here, the empty one included, counts as an address. Wrapping with the verifying
// configuration fails before any handshake, so the wrapped transport sees no reads or writes and
// is not cancelled.
TEST_F(TLSTransportTest, AddressesAreNotNames) {
    for (const char* address : {"192.168.1.10", "::1", "fe80::1", "2001:db8::17", ""}) {
        SCOPED_TRACE(address);
        EXPECT_TRUE(TLSTransport::isAddress(address));
        try {
            TLSTransport::wrapping(underlying, address, VeNCryptPolicy::tlsConfiguration());
            ADD_FAILURE() << "wrapped";
        } catch (const TLSTransport::Failure& failure) {
            EXPECT_EQ(failure.kind(), TLSTransport::Failure::Kind::cannotVerifyCertificateWithoutAName);
            EXPECT_EQ(failure.host(), address);
        }
    }
    EXPECT_EQ(underlying->operations(), 0);
    EXPECT_FALSE(underlying->wasCancelled());
    EXPECT_EQ(TLSTransport::Failure::cannotVerifyCertificateWithoutAName("192.168.1.10").description(),
              "“192.168.1.10” is an address rather than a name, and a certificate cannot be checked against it. "
              "Connect by host name instead.");
    // Names that contain digits or dots, or start with a digit, are still not addresses.
    for (const char* name : {"host10.example", "10.0.0.1.example", "localhost", "1e100.net"})
        EXPECT_FALSE(TLSTransport::isAddress(name)) << name;
}

// A verified connection carries data both ways; a read returns what is there, up to its maximum.
TEST_F(TLSTransportTest, VerifiesTheServerAndCarriesData) {
    // The server sends ten bytes, waits for five, then sends 300000 bytes. That is far beyond a 16
    // KiB TLS record, so the client's reads must span many records.
    TestTLSServer server(pair.second, *localhost, [](SSL* ssl) {
        SSL_write(ssl, "0123456789", 10);
        uint8_t request[5];
        if (!sslReadExactly(ssl, request, 5)) return;
        Bytes big(300000);
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
        SSL_write(ssl, big.data(), static_cast<int>(big.size()));
    });
    auto tls = TLSTransport::wrapping(underlying, "localhost", VeNCryptPolicy::tlsConfiguration());
    EXPECT_TRUE(tls->isTransportReady());
    EXPECT_EQ(tls->transportState().kind, VNCTransportState::Kind::ready);

    Bytes buffer(4096);
    size_t got = 0;
    while (got < 10) got += tls->readTransport(1, 4096, buffer.data() + got);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 10), "0123456789");

    tls->writeTransport(Bytes{'h', 'e', 'l', 'l', 'o'});
    // Each byte is checked by position against i*7 truncated to a byte.
    const Bytes big = readExactly(*tls, 300000);
    bool intact = true;
    for (size_t i = 0; i < big.size(); ++i) intact = intact && big[i] == static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(intact);
    // The verifying configuration sends the connected name by SNI.
    EXPECT_EQ(server.serverName(), "localhost");
    tls->cancelTransport();
}

// The trusting configuration accepts a certificate from an untrusted authority, issued for another
// name, over an address, and sends no SNI name.
TEST_F(TLSTransportTest, TrustingConfigurationTakesAddressesAndSendsNoName) {
    TestCertificateAuthority stranger("Someone Else");
    const auto identity = stranger.issue("elsewhere", {"elsewhere.example"});
    TestTLSServer server(pair.second, identity, [](SSL* ssl) { SSL_write(ssl, "x", 1); });
    auto tls = TLSTransport::wrapping(underlying, "127.0.0.1", VeNCryptPolicy::trustingConfiguration());
    EXPECT_EQ(readExactly(*tls, 1), Bytes{'x'});
    EXPECT_EQ(server.serverName(), "");
    tls->cancelTransport();
}

// What OpenSSL says about the certificate reaches the text, with the name that was checked; the
// wrapped transport is cancelled.
TEST_F(TLSTransportTest, RejectsCertificatesInWords) {
    TestCertificateAuthority stranger("Someone Else");
    struct Case {
        const char* label;
        TestCertificateAuthority::Issued identity;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"another name", authority->issue("other", {"other.example"}), "hostname mismatch"},
        {"expired", authority->issue("expired", {"localhost"}, -7200, -3600), "certificate has expired"},
        {"unknown issuer", stranger.issue("stranger", {"localhost"}), "unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case needs its own socket pair and transport, because a failed handshake ends the
        // connection and cancels the transport.
        auto [ours, theirs] = SocketPairTransport::makePair();
        auto transport = std::make_shared<SocketPairTransport>(ours);
        TestTLSServer server(theirs, c.identity);
        try {
            TLSTransport::wrapping(transport, "localhost", VeNCryptPolicy::tlsConfiguration());
            ADD_FAILURE() << "wrapped";
        } catch (const TLSTransport::Failure& failure) {
            EXPECT_EQ(failure.kind(), TLSTransport::Failure::Kind::certificateRejected);
            EXPECT_EQ(failure.description(),
                      "the server’s certificate could not be verified for “localhost”: " + c.reason);
        }
        // A rejected certificate cancels the wrapped transport, and the server's handshake never
        // completes.
        EXPECT_TRUE(transport->wasCancelled());
        EXPECT_FALSE(server.accepted());
    }
}

TEST_F(TLSTransportTest, ServerClosingDuringTheHandshake) {
    // This raw server reads what the client sends first, then closes without answering, so the
    // client meets end of stream mid-handshake.
    std::thread server([fd = pair.second] {
        uint8_t hello[512];
        (void)recv(fd, hello, sizeof hello, 0);
        close(fd);
    });
    try {
        TLSTransport::wrapping(underlying, "localhost", VeNCryptPolicy::tlsConfiguration());
        ADD_FAILURE() << "wrapped";
    } catch (const TLSTransport::Failure& failure) {
        EXPECT_EQ(failure.kind(), TLSTransport::Failure::Kind::closedDuringHandshake);
        EXPECT_EQ(failure.description(),
                  "the connection closed during the TLS handshake, before either side had finished");
    }
    server.join();
    // This failure also cancels the wrapped transport.
    EXPECT_TRUE(underlying->wasCancelled());
}

TEST_F(TLSTransportTest, ServerAnsweringWithGarbage) {
    // The reply is plain text, not a TLS record, so the handshake fails with a general tlsError.
    // Its reason text is only required to be non-empty.
    std::thread server([fd = pair.second] {
        uint8_t hello[512];
        (void)recv(fd, hello, sizeof hello, 0);
        const char reply[] = "RFB 003.008\nthis is not TLS at all";
        (void)send(fd, reply, sizeof reply, MSG_NOSIGNAL);
    });
    try {
        TLSTransport::wrapping(underlying, "localhost", VeNCryptPolicy::tlsConfiguration());
        ADD_FAILURE() << "wrapped";
    } catch (const TLSTransport::Failure& failure) {
        EXPECT_EQ(failure.kind(), TLSTransport::Failure::Kind::tlsError);
        EXPECT_EQ(failure.description(), "the TLS connection failed: " + failure.reason());
        EXPECT_FALSE(failure.reason().empty());
    }
    server.join();
    // No TestTLSServer owns this end here, so the test closes it itself.
    close(pair.second);
}

// After the handshake a close, clean or not, fails a read that is waiting, with `closed`.
TEST_F(TLSTransportTest, ServerClosingLater) {
    // The clean pass sends close_notify through SSL_shutdown, while the abrupt pass shuts the
    // socket down beneath OpenSSL. Both must give the same closed failure.
    for (bool clean : {true, false}) {
        SCOPED_TRACE(clean ? "close_notify" : "abrupt");
        auto [ours, theirs] = SocketPairTransport::makePair();
        auto transport = std::make_shared<SocketPairTransport>(ours);
        TestTLSServer server(theirs, *localhost, [clean](SSL* ssl) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the client's read wait
            if (clean) {
                SSL_shutdown(ssl);
            } else {
                shutdown(SSL_get_fd(ssl), SHUT_RDWR);
            }
        });
        auto tls = TLSTransport::wrapping(transport, "localhost", VeNCryptPolicy::tlsConfiguration());
        uint8_t byte;
        try {
            tls->readTransport(1, 1, &byte);
            ADD_FAILURE() << "read";
        } catch (const TLSTransport::Failure& failure) {
            EXPECT_EQ(failure.kind(), TLSTransport::Failure::Kind::closed);
            EXPECT_EQ(failure.description(), "the TLS connection closed");
        }
        // After the close the transport reports not ready, writes throw too, and cancelling still
        // works.
        EXPECT_FALSE(tls->isTransportReady());
        EXPECT_THROW(tls->writeTransport(Bytes{1}), TLSTransport::Failure);
        tls->cancelTransport();
    }
}

// Cancelling ends the wrapped transport and wakes a waiting read; a second cancel does nothing.
TEST_F(TLSTransportTest, CancelEndsEverything) {
    // The server blocks in a read, so the client's read has nothing to return until it cancels.
    TestTLSServer server(pair.second, *localhost, [](SSL* ssl) {
        uint8_t byte;
        SSL_read(ssl, &byte, 1);  // until the client goes away
    });
    auto tls = TLSTransport::wrapping(underlying, "localhost", VeNCryptPolicy::tlsConfiguration());
    // The reader blocks on its own thread, and the sleep gives it time to enter the read before
    // cancelTransport runs.
    std::thread reader([&] {
        uint8_t byte;
        EXPECT_THROW(tls->readTransport(1, 1, &byte), std::exception);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    tls->cancelTransport();
    reader.join();
    EXPECT_TRUE(underlying->wasCancelled());
    EXPECT_FALSE(tls->isTransportReady());
    EXPECT_EQ(tls->transportState().kind, VNCTransportState::Kind::cancelled);
    // A second cancel must neither throw nor change the cancelled state.
    tls->cancelTransport();
}

// One read alongside two writers, as the engine's loops use it. The server echoes everything; every
// message must arrive whole, never interleaved with the other writer's.
TEST_F(TLSTransportTest, OneReadAlongsideTwoWritesKeepsEachWriteTogether) {
    // Each message is a one-byte tag followed by 20000 bytes equal to the tag, 20001 in all. The
    // total is 2 × 150 × 20001 = 6000300 bytes, which the server echoes before stopping.
    constexpr int messagesPerWriter = 150;
    constexpr size_t payload = 20000;  // more than one TLS record
    constexpr size_t messageSize = 1 + payload;
    constexpr size_t total = 2 * messagesPerWriter * messageSize;
    TestTLSServer server(pair.second, *localhost, [&](SSL* ssl) {
        Bytes chunk(65536);
        size_t echoed = 0;
        // Echoes in whatever chunk sizes SSL_read_ex yields, so the server keeps byte order but
        // not message boundaries.
        while (echoed < total) {
            size_t n = 0;
            if (SSL_read_ex(ssl, chunk.data(), chunk.size(), &n) != 1) return;
            if (SSL_write(ssl, chunk.data(), static_cast<int>(n)) <= 0) return;
            echoed += n;
        }
    });
    auto tls = TLSTransport::wrapping(underlying, "localhost", VeNCryptPolicy::tlsConfiguration());
    auto writer = [&](uint8_t tag) {
        Bytes message(messageSize, tag);
        for (int i = 0; i < messagesPerWriter; ++i) tls->writeTransport(message);
    };
    int whole[2] = {0, 0};
    std::thread reader([&] {
        Bytes message(messageSize);
        // Reassembles each 20001-byte message by position. A message counts only if every byte
        // equals an 'A' or 'B' tag, so any interleaving of the two writers' bytes spoils a count.
        for (int i = 0; i < 2 * messagesPerWriter; ++i) {
            size_t got = 0;
            while (got < messageSize) got += tls->readTransport(1, messageSize - got, message.data() + got);
            const uint8_t tag = message[0];
            if ((tag == 'A' || tag == 'B') && std::all_of(message.begin(), message.end(), [&](uint8_t b) { return b == tag; }))
                ++whole[tag - 'A'];
        }
    });
    std::thread a(writer, uint8_t{'A'}), b(writer, uint8_t{'B'});
    a.join();
    b.join();
    reader.join();
    // Each writer's 150 messages must all arrive whole.
    EXPECT_EQ(whole[0], messagesPerWriter);
    EXPECT_EQ(whole[1], messagesPerWriter);
    tls->cancelTransport();
}

// upgrade(false) refuses an address just as the verifying configuration does. upgrade(true)
// accepts the same address and completes a handshake with the server's certificate.
TEST_F(TLSTransportTest, UpgradeHookFollowsThePolicy) {
    EXPECT_TRUE(VeNCryptPolicy::tlsConfiguration().verifiesCertificates());
    EXPECT_FALSE(VeNCryptPolicy::trustingConfiguration().verifiesCertificates());
    try {
        // No server is running yet; the refusal happens before any bytes move, so underlying stays
        // unused for the later upgrade.
        VeNCryptPolicy::upgrade(false)(underlying, "10.1.2.3");
        ADD_FAILURE() << "wrapped";
    } catch (const TLSTransport::Failure& failure) {
        EXPECT_EQ(failure.kind(), TLSTransport::Failure::Kind::cannotVerifyCertificateWithoutAName);
    }
    TestTLSServer server(pair.second, *localhost, [](SSL* ssl) { SSL_write(ssl, "y", 1); });
    auto upgraded = VeNCryptPolicy::upgrade(true)(underlying, "10.1.2.3");
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(readExactly(*upgraded, 1), Bytes{'y'});
    upgraded->cancelTransport();
}

}  // namespace
