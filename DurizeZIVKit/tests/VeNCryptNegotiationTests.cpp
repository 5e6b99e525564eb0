#include "support/ScriptedSignIn.h"

#include "Security/VeNCrypt.h"

#include <thread>

using namespace testsupport;

namespace {

using Bytes = std::vector<uint8_t>;

// What the server says, sent in full before the client reads; the client takes only what it needs.
struct VeNCryptServerScript {
    VeNCrypt::Version version{0, 2};
    uint8_t versionAck = 0;
    std::vector<uint32_t> subtypes{261};
    uint8_t subtypeAck = 1;

    void send(ScriptedServerTransport& t) const {
        t.sendString("RFB 003.008\n");
        t.send({1, 19});
        t.send({version.major, version.minor, versionAck, static_cast<uint8_t>(subtypes.size())});
        for (uint32_t subtype : subtypes) t.sendUInt32(subtype);
        t.send({subtypeAck});
    }
};

// Records the upgrade call and hands back an inner scripted transport standing for the TLS one.
struct FakeTLSUpgrade {
    std::shared_ptr<ScriptedServerTransport> inner = std::make_shared<ScriptedServerTransport>();
    std::mutex mutex;
    int calls = 0;
    std::shared_ptr<VNCTransport> receivedTransport;
    std::string receivedHostname;

    VNCConnection::TLSUpgradeProvider provider() {
        return [this](std::shared_ptr<VNCTransport> transport, const std::string& hostname) {
            std::lock_guard lock(mutex);
            ++calls;
            receivedTransport = std::move(transport);
            receivedHostname = hostname;
            return std::static_pointer_cast<VNCTransport>(inner);
        };
    }
    int callCount() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Client writes after the RFB version and the security type byte.
std::vector<Bytes> veNCryptWrites(ScriptedServerTransport& t) {
    auto writes = t.takeWrites();
    EXPECT_GE(writes.size(), 2u);
    if (writes.size() >= 2) {
        EXPECT_EQ(writes[1], Bytes{19});
    }
    return writes.size() >= 2 ? std::vector<Bytes>(writes.begin() + 2, writes.end()) : writes;
}

TEST(VeNCryptNegotiation, FailsWithItsOwnTexts) {
    struct Case {
        const char* label;
        VeNCryptServerScript script;
        std::vector<Bytes> expectedWrites;
        std::string expectedText;
        VeNCrypt::Failure::Kind expectedKind;
    };
    const std::vector<Case> cases = {
        {"0.1 is too old", {{0, 1}}, {{0}, {0}},
         "The server speaks VeNCrypt 0.1. Only 0.2 is described by the protocol document this client is written from.",
         VeNCrypt::Failure::Kind::unsupportedVersion},
        {"1.0 has nothing in common", {{1, 0}}, {{0}, {0}},
         "The server offered VeNCrypt 1.0 and this client speaks 0.2; there is no version in common.",
         VeNCrypt::Failure::Kind::versionRejected},
        {"0.3 is answered with 0.2, then refused", {{0, 3}, 1}, {{0}, {2}},
         "The server refused the VeNCrypt version this client offered (it answered 1; zero would have meant "
         "accepted).",
         VeNCrypt::Failure::Kind::serverRefusedVersion},
        {"no subtypes", {{0, 2}, 0, {}}, {{0}, {2}}, "The server offered no VeNCrypt subtypes at all.",
         VeNCrypt::Failure::Kind::noSubtypesOffered},
        {"subtype refused", {{0, 2}, 0, {262, 261}, 0}, {{0}, {2}, {0, 0, 1, 5}},
         "The server refused the VeNCrypt subtype this client chose (it answered 0; one would have meant accepted).",
         VeNCrypt::Failure::Kind::subtypeRejected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection run(std::make_shared<VNCPasswordCredential>("secret"));
        FakeTLSUpgrade upgrade;
        run.connection->setTLSUpgradeProvider(upgrade.provider());
        c.script.send(*run.transport);
        run.connection->connect();
        std::exception_ptr keep;
        const auto* failure = run.waitForError<VeNCrypt::Failure>(keep);
        ASSERT_NE(failure, nullptr) << describeError(keep);
        EXPECT_EQ(failure->kind(), c.expectedKind);
        EXPECT_EQ(failure->description(), c.expectedText);
        EXPECT_EQ(veNCryptWrites(*run.transport), c.expectedWrites);
        EXPECT_EQ(upgrade.callCount(), 0);
    }
}

// Only the X.509 subtypes are acceptable, and only with an upgrade hook. The offer is kept either way.
TEST(VeNCryptNegotiation, CannotDecideWithoutAnX509SubtypeOrAHook) {
    struct Case {
        const char* label;
        std::vector<uint32_t> subtypes;
        bool hasHook;
    };
    const std::vector<Case> cases = {
        {"anonymous TLS only", {256, 257, 258, 259}, true},
        {"no hook", {261, 262}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection run(std::make_shared<VNCPasswordCredential>("secret"));
        FakeTLSUpgrade upgrade;
        if (c.hasHook) {
            run.connection->setTLSUpgradeProvider(upgrade.provider());
        } else {
            run.connection->setSecurityTypeChooser(
                [](const std::vector<VNCSecurityMethod>&) { return VNCSecurityMethod::veNCrypt; });
        }
        VeNCryptServerScript{{0, 2}, 0, c.subtypes}.send(*run.transport);
        run.connection->connect();
        std::exception_ptr keep;
        const auto* error = run.waitForError<VNCError>(keep);
        ASSERT_NE(error, nullptr) << describeError(keep);
        EXPECT_TRUE(error->isAuthentication(VNCAuthenticationError::Kind::clientCouldNotDecideOnSecurityType));
        EXPECT_EQ(run.connection->offeredVeNCryptSubtypes(), c.subtypes);
        EXPECT_EQ(veNCryptWrites(*run.transport), (std::vector<Bytes>{{0}, {2}}));
        EXPECT_EQ(run.log.contains("VeNCrypt: no TLS provider is set, so none of the subtypes that protect the "
                                   "connection can be completed"),
                  !c.hasHook);
    }
}

// x509Vnc is preferred whatever the order; after the upgrade everything, the VNC challenge included,
// runs over the transport the hook returned, and ending the session cancels that transport.
TEST(VeNCryptNegotiation, UpgradesAndContinuesOverTheNewTransport) {
    ScriptedConnection run(std::make_shared<VNCPasswordCredential>("secret"));
    FakeTLSUpgrade upgrade;
    run.connection->setTLSUpgradeProvider(upgrade.provider());
    VeNCryptServerScript{{0, 2}, 0, {262, 260, 261}}.send(*run.transport);
    auto& inner = *upgrade.inner;
    inner.send(Bytes(16, 0xA5));  // VNC challenge
    inner.sendUInt32(0);
    run.connection->connect();
    std::thread server([&] {
        auto response = inner.nextWrite();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->size(), 16u);
        ScriptedServer::sendServerInit(inner);
    });
    EXPECT_TRUE(run.delegate->waitForStatus(VNCConnectionStatus::connected));
    server.join();

    EXPECT_EQ(veNCryptWrites(*run.transport), (std::vector<Bytes>{{0}, {2}, {0, 0, 1, 5}}));
    EXPECT_EQ(run.transport->unreadByteCount(), 0u);
    {
        std::lock_guard lock(upgrade.mutex);
        EXPECT_EQ(upgrade.calls, 1);
        EXPECT_EQ(upgrade.receivedTransport, run.transport);
        EXPECT_EQ(upgrade.receivedHostname, "server.example");
    }
    EXPECT_EQ(run.connection->negotiatedSecurityMethod(), VNCSecurityMethod::veNCrypt);
    EXPECT_EQ(run.connection->offeredVeNCryptSubtypes(), (std::vector<uint32_t>{262, 260, 261}));
    EXPECT_EQ(run.delegate->askedTypes(), std::vector{VNCAuthenticationType::vnc});
    for (const char* line : {"VeNCrypt: using subtype x509Vnc", "VeNCrypt: upgrading the connection to TLS",
                             "VeNCrypt: TLS established", "VeNCrypt: server offers subtypes [262, 260, 261]"})
        EXPECT_TRUE(run.log.contains(line)) << line;

    run.connection->disconnect();
    run.delegate->waitForStatus(VNCConnectionStatus::disconnected);
    EXPECT_TRUE(inner.wasCancelled());
}

TEST(VeNCryptNegotiation, PlainSendsLengthsThenTextInOneWrite) {
    ScriptedConnection run(std::make_shared<VNCUsernamePasswordCredential>("ab", ""));
    FakeTLSUpgrade upgrade;
    run.connection->setTLSUpgradeProvider(upgrade.provider());
    VeNCryptServerScript{{0, 2}, 0, {260, 262}}.send(*run.transport);
    auto& inner = *upgrade.inner;
    run.connection->connect();
    std::thread server([&] {
        auto plain = inner.nextWrite();
        ASSERT_TRUE(plain);
        EXPECT_EQ(*plain, (Bytes{0, 0, 0, 2, 0, 0, 0, 0, 'a', 'b'}));
        ScriptedServer::sendSecurityFailure(inner, "bad password");
    });
    EXPECT_EQ(run.waitForErrorText(),
              "Authentication failed. Security handshaking failed. Reason provided by the Server: bad password");
    server.join();
    EXPECT_EQ(veNCryptWrites(*run.transport), (std::vector<Bytes>{{0}, {2}, {0, 0, 1, 6}}));
    EXPECT_EQ(run.delegate->askedTypes(), std::vector{VNCAuthenticationType::ultraVNCMSLogonII});
}

TEST(VeNCryptNegotiation, UpgradeFailurePassesThroughUnchanged) {
    struct UpgradeRefused : std::runtime_error {
        UpgradeRefused() : std::runtime_error("certificate has expired") {}
    };
    ScriptedConnection run(std::make_shared<VNCPasswordCredential>("secret"));
    run.connection->setTLSUpgradeProvider(
        [](std::shared_ptr<VNCTransport>, const std::string&) -> std::shared_ptr<VNCTransport> { throw UpgradeRefused(); });
    VeNCryptServerScript{{0, 2}, 0, {260}}.send(*run.transport);
    run.connection->connect();
    std::exception_ptr keep;
    EXPECT_NE(run.waitForError<UpgradeRefused>(keep), nullptr) << describeError(keep);
}

}  // namespace
