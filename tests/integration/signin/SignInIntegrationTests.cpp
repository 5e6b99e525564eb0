// VeNCrypt against a real TigerVNC Xvnc: every X.509 subtype signs in over verified TLS, and each
// kind of certificate problem ends the sign-in with a clear text.

#include "Security/VeNCrypt.h"
#include "TLS/TLSTransport.h"
#include "TLS/VeNCryptPolicy.h"
#include "support/Accounts.h"
#include "support/CapturedLog.h"
#include "support/RecordingDelegate.h"
#include "support/TestCertificateAuthority.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <unistd.h>

using namespace testsupport;

namespace {

// The VNC password for the password file and for X509Vnc credentials.
constexpr const char* vncPassword = "tlsvnc42";
// The password given to the temporary PAM account for X509Plain.
constexpr const char* plainPassword = "Plain-Pass-42";

// One client connection, started in the constructor and ended in the destructor; the delegate and
// the TLS upgrade provider are set before `connect()` so no status or handshake step happens
// without them.
struct Session {
    Session(const std::string& hostname, uint16_t port, std::shared_ptr<VNCCredential> credential)
        : delegate(std::make_shared<RecordingDelegate>(std::move(credential))) {
        VNCConnectionSettings settings;
        settings.hostname = hostname;
        settings.port = port;
        settings.isDebugLoggingEnabled = true;
        settings.frameEncodings = {VNCFrameEncodingType::raw};  // what the sign-in needs, whatever else is built
        connection = VNCConnection::create(settings, log.logger());
        connection->setDelegate(delegate);
        connection->setTLSUpgradeProvider(VeNCryptPolicy::upgrade(false));
        connection->connect();
    }
    // Ends the connection and releases it while the delegate and log members are still alive.
    ~Session() { endAndRelease(connection, *delegate); }

    // The error the session ended with.
    std::exception_ptr endError() {
        // Returns nullptr both when no disconnected status arrives and when the session ended
        // without an error.
        auto end = delegate->waitForStatus(VNCConnectionStatus::disconnected);
        return end ? end->error : nullptr;
    }

    // Declared first so it is built before `connection` takes its logger and destroyed after it.
    CapturedLog log;
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<VNCConnection> connection;
};

class VeNCryptAgainstXvnc : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With SIGPIPE ignored, writing to a socket the server has closed gives an error instead
        // of killing the test process.
        signal(SIGPIPE, SIG_IGN);
        // One certificate authority and one "localhost" certificate serve the whole suite; the raw
        // pointers are deleted in TearDownTestSuite.
        authority = new TestCertificateAuthority("Quendle Integration CA");
        localhost = new TestCertificateAuthority::Issued(authority->issue("localhost", {"localhost"}));
    }
    static void TearDownTestSuite() {
        delete localhost;
        delete authority;
    }
    void SetUp() override {
        // Every test here needs Xvnc at this fixed path, so without it each test is skipped, not
        // failed.
        if (::access("/usr/bin/Xvnc", X_OK) != 0) GTEST_SKIP() << "TigerVNC Xvnc is not installed";
    }

    // Builds the Xvnc options that offer only `securityTypes` and present `identity`'s certificate
    // and key.
    static std::vector<std::string> x509Arguments(const std::string& securityTypes,
                                                  const TestCertificateAuthority::Issued& identity) {
        return {"-SecurityTypes", securityTypes, "-X509Cert", identity.certificatePath, "-X509Key", identity.keyPath};
    }

    static TestCertificateAuthority* authority;
    static TestCertificateAuthority::Issued* localhost;
    // Built per test from the static authority, so SetUpTestSuite must have run before any test
    // object exists; it makes the client trust only this authority while the test runs.
    ScopedTrustStore trust{authority->certificatePath()};
};

TestCertificateAuthority* VeNCryptAgainstXvnc::authority = nullptr;
TestCertificateAuthority::Issued* VeNCryptAgainstXvnc::localhost = nullptr;

// Each subtype on a server that offers only it, so the client's own preference does not decide.
TEST_F(VeNCryptAgainstXvnc, EveryX509SubtypeSignsInAndReceivesTheScreen) {
    VNCPasswordFile passwordFile(vncPassword);
    TemporaryUser user(plainPassword);
    struct Case {
        const char* securityType;
        VeNCryptSubtype subtype;
        std::shared_ptr<VNCCredential> credential;
        std::vector<std::string> extraArguments;
    };
    // X509None needs no credential, so its entry carries nullptr; X509Vnc points the server at the
    // password file made above.
    std::vector<Case> cases = {
        {"X509Vnc", VeNCryptSubtype::x509Vnc, std::make_shared<VNCPasswordCredential>(vncPassword),
         {"-PasswordFile", passwordFile.path()}},
        {"X509None", VeNCryptSubtype::x509None, nullptr, {}},
    };
    // X509Plain is added only with a usable account; without root it is noted and skipped, but as
    // root a failed account is a test failure.
    if (user.isUsable()) {
        cases.push_back({"X509Plain", VeNCryptSubtype::x509Plain,
                         std::make_shared<VNCUsernamePasswordCredential>(user.name(), plainPassword),
                         {"-PlainUsers=" + user.name()}});
    } else if (geteuid() != 0) {
        std::cout << "[   NOTE   ] X509Plain is checked through PAM against a temporary local account, which only "
                     "root can make; it is left out of this run\n";
    } else {
        ADD_FAILURE() << "X509Plain needs a local account checked through PAM, and one could not be made";
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.securityType);
        auto arguments = x509Arguments(c.securityType, *localhost);
        arguments.insert(arguments.end(), c.extraArguments.begin(), c.extraArguments.end());
        // An empty securityTypes keeps the server helper from adding its own -SecurityTypes, so
        // only the one from x509Arguments applies.
        testsupport::XvncServer server({.securityTypes = "", .extraArguments = arguments});
        // Connecting by "localhost" matches the name the certificate was issued for.
        Session session("localhost", server.port(), c.credential);
        const bool connected = session.delegate->waitForStatus(VNCConnectionStatus::connected, std::chrono::seconds(15))
                                   .has_value();
        // On failure the session's end error and the server log are printed together, since either
        // side may hold the cause.
        EXPECT_TRUE(connected) << describeError(session.endError()) << "\n" << server.logText();
        // The later checks all need a live session, so a failed connection ends this case here.
        if (!connected) continue;
        // At least one framebuffer update must arrive within 20 seconds, showing the screen is
        // received after sign-in.
        EXPECT_TRUE(session.delegate->waitFor([](RecordingDelegate& d) { return !d.updates.empty(); }, 20s));
        EXPECT_EQ(session.connection->negotiatedSecurityMethod(), VNCSecurityMethod::veNCrypt);
        // The server offered only this subtype, so the recorded offer must be exactly that one
        // value.
        EXPECT_EQ(session.connection->offeredVeNCryptSubtypes(), std::vector{static_cast<uint32_t>(c.subtype)});
        EXPECT_TRUE(session.log.contains("VeNCrypt: using subtype " + veNCryptSubtypeName(c.subtype)));
        EXPECT_TRUE(session.log.contains("VeNCrypt: TLS established"));
        EXPECT_TRUE(session.connection->desktopName().has_value());
    }
}

TEST_F(VeNCryptAgainstXvnc, WrongPasswordInsideTLSGivesTheServersReason) {
    VNCPasswordFile passwordFile(vncPassword);
    auto arguments = x509Arguments("X509Vnc", *localhost);
    arguments.insert(arguments.end(), {"-PasswordFile", passwordFile.path()});
    testsupport::XvncServer server({.securityTypes = "", .extraArguments = arguments});
    // The server's password file holds vncPassword, so "not-it" must be refused.
    Session session("localhost", server.port(), std::make_shared<VNCPasswordCredential>("not-it"));
    const std::exception_ptr error = session.endError();
    const std::string text = describeError(error);
    // rfind with position 0 returns 0 only when the text starts with the prefix; the server's
    // reason that follows may vary.
    EXPECT_EQ(text.rfind("Authentication failed. Security handshaking failed. Reason provided by the Server: ", 0), 0u)
        << text;
    // The TLS line shows the refusal came from inside TLS, not from a failed handshake.
    EXPECT_TRUE(session.log.contains("VeNCrypt: TLS established"));
}

// The certificate is checked before anything of the sign-in is sent, and what is wrong with it is said.
TEST_F(VeNCryptAgainstXvnc, CertificateProblemsEndTheSignInWithAClearText) {
    // This authority is not in the trust store, so its certificates cannot chain to a trusted
    // root.
    TestCertificateAuthority stranger("Untrusted CA");
    using Kind = TLSTransport::Failure::Kind;
    struct Case {
        const char* label;
        TestCertificateAuthority::Issued identity;
        std::string host;
        Kind kind;
        std::string text;
    };
    // The first three cases each break one thing: the name, the validity period (both times
    // negative, in seconds, so it ended a day ago) or the issuer; the last keeps a valid
    // certificate but connects by address.
    const std::vector<Case> cases = {
        {"another name", authority->issue("other", {"vnc.example"}), "localhost", Kind::certificateRejected,
         "the server’s certificate could not be verified for “localhost”: hostname mismatch"},
        {"expired", authority->issue("expired", {"localhost"}, -2 * 86400, -86400), "localhost",
         Kind::certificateRejected, "the server’s certificate could not be verified for “localhost”: certificate has expired"},
        {"untrusted CA", stranger.issue("stranger", {"localhost"}), "localhost", Kind::certificateRejected,
         "the server’s certificate could not be verified for “localhost”: unable to get local issuer certificate"},
        {"an address as the host", *localhost, "127.0.0.1", Kind::cannotVerifyCertificateWithoutAName,
         "“127.0.0.1” is an address rather than a name, and a certificate cannot be checked against it. Connect by "
         "host name instead."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testsupport::XvncServer server({.securityTypes = "", .extraArguments = x509Arguments("X509None", c.identity)});
        // X509None needs no credential, and the sign-in must stop at the certificate anyway.
        Session session(c.host, server.port(), nullptr);
        const std::exception_ptr error = session.endError();
        // Rethrowing recovers the concrete type; any other type or error fails the case with its
        // description.
        try {
            std::rethrow_exception(error);
        } catch (const TLSTransport::Failure& failure) {
            EXPECT_EQ(failure.kind(), c.kind);
            EXPECT_EQ(failure.description(), c.text);
        } catch (...) {
            ADD_FAILURE() << "ended with: " << describeError(error);
        }
        // The certificate is checked before TLS counts as established, so this line must never be
        // logged.
        EXPECT_FALSE(session.log.contains("VeNCrypt: TLS established"));
    }
}

TEST_F(VeNCryptAgainstXvnc, AnOfferWithoutX509SubtypesIsDeclined) {
    VNCPasswordFile passwordFile(vncPassword);
    // Only non-X.509 subtypes are offered, which the client must decline.
    testsupport::XvncServer server({.securityTypes = "TLSNone,TLSVnc", .extraArguments = {"-PasswordFile", passwordFile.path()}});
    Session session("localhost", server.port(), std::make_shared<VNCPasswordCredential>(vncPassword));
    const std::exception_ptr error = session.endError();
    try {
        std::rethrow_exception(error);
    } catch (const VNCError& failure) {
        // The session must end as an authentication error of this kind, not with a TLS or
        // connection failure.
        EXPECT_TRUE(failure.isAuthentication(VNCAuthenticationError::Kind::clientCouldNotDecideOnSecurityType))
            << failure.what();
    } catch (...) {
        ADD_FAILURE() << "ended with: " << describeError(error);
    }
    auto offered = session.connection->offeredVeNCryptSubtypes();
    // Sorting makes the comparison independent of the order the server listed its subtypes in.
    std::sort(offered.begin(), offered.end());
    EXPECT_EQ(offered, (std::vector<uint32_t>{257, 258}));
}

}  // namespace
