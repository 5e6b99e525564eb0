#include "support/ScriptedSignIn.h"

#include "Security/UltraVNCMSLogonIIAuthentication.h"

#define OPENSSL_SUPPRESS_DEPRECATED 1  // DES is only reachable through the low-level API in OpenSSL 3
#include <openssl/bn.h>
#include <openssl/des.h>

#include <thread>

using namespace testsupport;

namespace {

using VNCProtocol::UltraVNCMSLogonIIAuthentication;
using Bytes = std::vector<uint8_t>;

Bytes bytes64(uint64_t value) {
    Bytes bytes(8);
    for (int i = 7; i >= 0; --i, value >>= 8) bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(value);
    return bytes;
}

uint64_t value64(const Bytes& bytes) {
    uint64_t value = 0;
    for (uint8_t b : bytes) value = value << 8 | b;
    return value;
}

uint64_t powerWithBignums(uint64_t base, uint64_t exponent, uint64_t modulus) {
    BN_CTX* context = BN_CTX_new();
    BIGNUM *b = BN_new(), *e = BN_new(), *m = BN_new(), *r = BN_new();
    BN_set_word(b, base);
    BN_set_word(e, exponent);
    BN_set_word(m, modulus);
    BN_mod_exp(r, b, e, m, context);
    const uint64_t result = BN_get_word(r);
    BN_free(b), BN_free(e), BN_free(m), BN_free(r), BN_CTX_free(context);
    return result;
}

uint8_t reversedBits(uint8_t b) {
    uint8_t r = 0;
    for (int bit = 0; bit < 8; ++bit) r = static_cast<uint8_t>(r << 1 | ((b >> bit) & 1));
    return r;
}

// CBC decryption chained by hand over single-block DES, from the raw secret as the IV.
Bytes decryptField(const uint8_t* field, size_t length, uint64_t secret) {
    const Bytes secretBytes = bytes64(secret);
    DES_cblock key;
    for (size_t i = 0; i < 8; ++i) key[i] = reversedBits(secretBytes[i]);
    DES_key_schedule schedule;
    DES_set_key_unchecked(&key, &schedule);
    Bytes plain(length);
    Bytes previous = secretBytes;
    for (size_t at = 0; at < length; at += 8) {
        DES_cblock in, out;
        std::copy_n(field + at, 8, in);
        DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
        for (size_t i = 0; i < 8; ++i) plain[at + i] = out[i] ^ previous[i];
        previous.assign(field + at, field + at + 8);
    }
    return plain;
}

// A server with a fixed group and private value; values below 2^31 as the protocol requires.
struct MSLogonServer {
    uint64_t generator = 5, modulus = 2147483629, privateValue = 123456789;
    uint64_t publicValue() const { return powerWithBignums(generator, privateValue, modulus); }

    void sendChallenge(ScriptedServerTransport& server) const {
        server.send(bytes64(generator));
        server.send(bytes64(modulus));
        server.send(bytes64(publicValue()));
    }
};

TEST(UltraVNCMSLogonIIAuthentication, SignsInWithFieldsCutAndPaddedForTheServer) {
    const std::string longName(300, 'u');
    ScriptedConnection run(std::make_shared<VNCUsernamePasswordCredential>(longName, "pw!"));
    run.connection->connect();
    std::thread server([&] {
        auto& t = *run.transport;
        ASSERT_EQ(ScriptedServer::offerSecurityTypes(t, {2, 113}), 113);
        const MSLogonServer group;
        group.sendChallenge(t);
        // The public value in a write of its own, then all 320 credential bytes in one.
        auto clientPublic = t.nextWrite();
        auto credentials = t.nextWrite();
        ASSERT_TRUE(clientPublic && credentials);
        ASSERT_EQ(clientPublic->size(), 8u);
        ASSERT_EQ(credentials->size(), 320u);
        const uint64_t secret = powerWithBignums(value64(*clientPublic), group.privateValue, group.modulus);
        const Bytes username = decryptField(credentials->data(), 256, secret);
        const Bytes password = decryptField(credentials->data() + 256, 64, secret);
        EXPECT_EQ(std::string(username.begin(), username.end()), longName.substr(0, 256));
        Bytes expectedPassword{'p', 'w', '!'};
        expectedPassword.resize(64, 0);
        EXPECT_EQ(password, expectedPassword);
        t.sendUInt32(0);
        ScriptedServer::sendServerInit(t);
    });
    EXPECT_TRUE(run.delegate->waitForStatus(VNCConnectionStatus::connected));
    server.join();
    EXPECT_EQ(run.connection->negotiatedSecurityMethod(), VNCSecurityMethod::ultraVNCMSLogonII);
    EXPECT_EQ(run.delegate->askedTypes(), std::vector{VNCAuthenticationType::ultraVNCMSLogonII});
}

TEST(UltraVNCMSLogonIIAuthentication, WrongPasswordEndsWithTheServersReason) {
    ScriptedConnection run(std::make_shared<VNCUsernamePasswordCredential>("alice", "wrong"));
    run.connection->connect();
    std::thread server([&] {
        auto& t = *run.transport;
        ASSERT_EQ(ScriptedServer::offerSecurityTypes(t, {113}), 113);
        MSLogonServer().sendChallenge(t);
        t.nextWrite();
        t.nextWrite();
        ScriptedServer::sendSecurityFailure(t, "Logon failure: unknown user name or bad password");
    });
    EXPECT_EQ(run.waitForErrorText(),
              "Authentication failed. Security handshaking failed. Reason provided by the Server: Logon failure: "
              "unknown user name or bad password");
    server.join();
}

TEST(UltraVNCMSLogonIIAuthentication, RefusesValuesAboveTheLimitBeforeWritingAnything) {
    struct Case {
        const char* label;
        uint64_t generator, modulus, resp;
    };
    const std::vector<Case> cases = {
        {"modulus 0x7FFFFFFF", 5, 0x7FFFFFFF, 7},
        {"generator above the limit", 0x80000000, 2147483629, 7},
        {"server value above the limit", 5, 2147483629, 0xFFFFFFFFFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedSecurityContext context(std::make_shared<VNCUsernamePasswordCredential>("alice", "sesame"));
        context.server->send(bytes64(c.generator));
        context.server->send(bytes64(c.modulus));
        context.server->send(bytes64(c.resp));
        try {
            VNCSecurityMethods::authenticateUltraVNCMSLogonII(context);
            ADD_FAILURE() << "signed in";
        } catch (const VNCError& error) {
            EXPECT_TRUE(error.isAuthentication(VNCAuthenticationError::Kind::ultraVNCMSLogonIIAuthenticationFailed))
                << error.what();
        }
        EXPECT_TRUE(context.server->takeWrites().empty());
    }
    // The largest allowed values still sign in.
    ScriptedSecurityContext context(std::make_shared<VNCUsernamePasswordCredential>("alice", "sesame"));
    for (int i = 0; i < 3; ++i) context.server->send(bytes64(UltraVNCMSLogonIIAuthentication::maximumValue));
    EXPECT_NO_THROW(VNCSecurityMethods::authenticateUltraVNCMSLogonII(context));
    EXPECT_EQ(context.server->takeWrites().size(), 2u);
}

TEST(UltraVNCMSLogonIIAuthentication, RequiresAUserNameAndPasswordAndWholeFields) {
    ScriptedSecurityContext vncOnly(std::make_shared<VNCPasswordCredential>("sesame"));
    MSLogonServer().sendChallenge(*vncOnly.server);
    try {
        VNCSecurityMethods::authenticateUltraVNCMSLogonII(vncOnly);
        ADD_FAILURE() << "signed in";
    } catch (const VNCError& error) {
        EXPECT_TRUE(error.isAuthentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided));
    }
    EXPECT_FALSE(UltraVNCMSLogonIIAuthentication::make(Bytes(8), Bytes(7), Bytes(8)));
}

TEST(UltraVNCMSLogonIIAuthentication, ModularPowerMatchesBignums) {
    using M = UltraVNCMSLogonIIAuthentication;
    EXPECT_EQ(M::modularPower(7, 5, 1), 0u);
    EXPECT_EQ(M::modularPower(7, 5, 0), 0u);
    EXPECT_EQ(M::modularPower(7, 0, 13), 1u);
    const uint64_t samples[][3] = {{2, 2147483646, 2147483629},
                                   {2147483646, 2147483646, 2147483646},
                                   {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFC5},
                                   {123456789, 987654321, 1000000007}};
    for (const auto& s : samples) EXPECT_EQ(M::modularPower(s[0], s[1], s[2]), powerWithBignums(s[0], s[1], s[2]));
}

}  // namespace
