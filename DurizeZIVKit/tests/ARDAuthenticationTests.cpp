#include "support/ScriptedSignIn.h"

#include "Security/ARDAuthentication.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

using VNCProtocol::ARDAuthentication;
using Bytes = std::vector<uint8_t>;

struct BignumFree {
    void operator()(BIGNUM* n) const { BN_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;

Bytes padded(const BIGNUM* n, size_t length) {
    Bytes bytes(length);
    EXPECT_EQ(BN_bn2binpad(n, bytes.data(), static_cast<int>(length)), static_cast<int>(length));
    return bytes;
}

// The server's half of the exchange, computed independently of the client's code.
class ARDServer {
public:
    // By default the 1024-bit MODP group ARD servers use. Its top byte is 0xFF, so about one client
    // value in 256 has a leading zero byte.
    explicit ARDServer(BIGNUM* prime = BN_get_rfc2409_prime_1024(nullptr))
        : prime_(prime), secret_(BN_new()), public_(BN_new()), context_(BN_CTX_new()) {
        Bignum generator(BN_new());
        BN_set_word(generator.get(), 2);
        BN_rand_range(secret_.get(), prime_.get());
        BN_mod_exp(public_.get(), generator.get(), secret_.get(), prime_.get(), context_);
    }
    ~ARDServer() { BN_CTX_free(context_); }

    uint16_t keySize() const { return static_cast<uint16_t>(BN_num_bytes(prime_.get())); }

    void sendChallenge(ScriptedServerTransport& server) const {
        server.send({0, 2});
        server.sendUInt16(keySize());
        server.send(padded(prime_.get(), keySize()));
        server.send(padded(public_.get(), keySize()));
    }

    // The key-size shared secret from the client's public value.
    Bytes sharedSecret(const Bytes& clientPublic) const {
        Bignum client(BN_bin2bn(clientPublic.data(), static_cast<int>(clientPublic.size()), nullptr));
        Bignum shared(BN_new());
        BN_mod_exp(shared.get(), client.get(), secret_.get(), prime_.get(), context_);
        return padded(shared.get(), keySize());
    }

    // The client's 128 credential bytes decrypted with AES-128-ECB under MD5 of the shared secret.
    Bytes decrypt(const Bytes& encrypted, const Bytes& clientPublic) const {
        const Bytes shared = sharedSecret(clientPublic);
        std::array<uint8_t, EVP_MAX_MD_SIZE> key;
        unsigned int keyLength = 0;
        EVP_MD_CTX* digest = EVP_MD_CTX_new();
        EVP_DigestInit_ex(digest, EVP_md5(), nullptr);
        EVP_DigestUpdate(digest, shared.data(), shared.size());
        EVP_DigestFinal_ex(digest, key.data(), &keyLength);
        EVP_MD_CTX_free(digest);
        EXPECT_EQ(keyLength, 16u);

        Bytes plain(encrypted.size() + 16);
        int length = 0, finalLength = 0;
        EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(cipher, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(cipher, 0);
        EVP_DecryptUpdate(cipher, plain.data(), &length, encrypted.data(), static_cast<int>(encrypted.size()));
        EVP_DecryptFinal_ex(cipher, plain.data() + length, &finalLength);
        EVP_CIPHER_CTX_free(cipher);
        plain.resize(static_cast<size_t>(length + finalLength));
        return plain;
    }

private:
    Bignum prime_, secret_, public_;
    BN_CTX* context_;
};

// The text stored at `offset`: the bytes up to its terminating zero (none found: the rest of the field).
std::string fieldAt(const Bytes& block, size_t offset, size_t& terminatorOffset) {
    const auto begin = block.begin() + static_cast<ptrdiff_t>(offset);
    const auto end = std::find(begin, begin + 64, uint8_t{0});
    terminatorOffset = static_cast<size_t>(end - block.begin());
    return std::string(begin, end);
}

std::string repeated(const std::string& piece, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += piece;
    return text;
}

TEST(ARDAuthentication, SignsInWithTheCredentialLaidOutForTheServer) {
    struct Case {
        const char* label;
        std::string username, password;
        std::string expectedUsername, expectedPassword;
        size_t usernameTerminator, passwordTerminator;
    };
    const std::string name63(63, 'n'), name64(64, 'n');
    const std::string twoByteName = repeated("é", 100);  // 200 UTF-8 bytes
    const std::vector<Case> cases = {
        {"short", "alice", "sesame", "alice", "sesame", 5, 64 + 6},
        {"63 bytes fill the field", name63, name63, name63, name63, 63, 127},
        {"64 bytes lose the last", name64, "", name63, "", 63, 64},
        {"cut at a character", twoByteName, "pässwörd", repeated("é", 31), "pässwörd", 62, 64 + 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedConnection run(std::make_shared<VNCUsernamePasswordCredential>(c.username, c.password));
        run.connection->connect();
        std::thread server([&] {
            auto& t = *run.transport;
            ASSERT_EQ(ScriptedServer::offerSecurityTypes(t, {2, 30}), 30);
            ARDServer ard;
            ard.sendChallenge(t);
            // The credentials come first, then the public value: each in a write of its own.
            auto credentials = t.nextWrite();
            auto clientPublic = t.nextWrite();
            ASSERT_TRUE(credentials && clientPublic);
            ASSERT_EQ(credentials->size(), 128u);
            ASSERT_EQ(clientPublic->size(), ard.keySize());
            const Bytes block = ard.decrypt(*credentials, *clientPublic);
            ASSERT_EQ(block.size(), 128u);
            size_t usernameEnd = 0, passwordEnd = 0;
            EXPECT_EQ(fieldAt(block, 0, usernameEnd), c.expectedUsername);
            EXPECT_EQ(fieldAt(block, 64, passwordEnd), c.expectedPassword);
            EXPECT_EQ(usernameEnd, c.usernameTerminator);
            EXPECT_EQ(passwordEnd, c.passwordTerminator);
            t.sendUInt32(0);
            ScriptedServer::sendServerInit(t);
        });
        EXPECT_TRUE(run.delegate->waitForStatus(VNCConnectionStatus::connected));
        server.join();
        EXPECT_EQ(run.connection->negotiatedSecurityMethod(), VNCSecurityMethod::appleRemoteDesktop);
        EXPECT_EQ(run.delegate->askedTypes(), std::vector{VNCAuthenticationType::appleRemoteDesktop});
    }
}

TEST(ARDAuthentication, WrongPasswordEndsWithTheServersReason) {
    ScriptedConnection run(std::make_shared<VNCUsernamePasswordCredential>("alice", "wrong"));
    run.connection->connect();
    std::thread server([&] {
        auto& t = *run.transport;
        ASSERT_EQ(ScriptedServer::offerSecurityTypes(t, {30}), 30);
        ARDServer().sendChallenge(t);
        t.nextWrite();
        t.nextWrite();
        ScriptedServer::sendSecurityFailure(t, "Invalid user name or password");
    });
    EXPECT_EQ(run.waitForErrorText(),
              "Authentication failed. Security handshaking failed. Reason provided by the Server: Invalid user name "
              "or password");
    server.join();
}

// Groups no private value can be drawn for, or that give away the secret, and key sizes out of bounds:
// each fails after the credential was asked for, and nothing follows the security type byte.
TEST(ARDAuthentication, RefusesUnusableGroups) {
    struct Case {
        const char* label;
        Bytes generator;
        uint16_t keySize;
        Bytes prime, peerKey;
    };
    const std::vector<Case> cases = {
        {"key size 0", {0, 2}, 0, {}, {}},
        {"prime 1", {0, 2}, 1, {1}, {1}},
        {"prime 0", {0, 2}, 1, {0}, {1}},
        {"generator 0 gives a zero public value", {0, 0}, 1, {251}, {7}},
        {"server value 0 gives a zero secret", {0, 2}, 1, {251}, {0}},
        {"key size above the bound", {0, 2}, 513, Bytes(513, 0xFF), Bytes(513, 0x11)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedSecurityContext context(std::make_shared<VNCUsernamePasswordCredential>("alice", "sesame"));
        context.server->send(c.generator);
        context.server->sendUInt16(c.keySize);
        context.server->send(c.prime);
        context.server->send(c.peerKey);
        try {
            VNCSecurityMethods::authenticateAppleRemoteDesktop(context);
            ADD_FAILURE() << "signed in";
        } catch (const VNCError& error) {
            EXPECT_TRUE(error.isAuthentication(VNCAuthenticationError::Kind::ardAuthenticationFailed)) << error.what();
        }
        EXPECT_EQ(context.askedTypes, std::vector{VNCAuthenticationType::appleRemoteDesktop});
        EXPECT_TRUE(context.server->takeWrites().empty());
    }
}

TEST(ARDAuthentication, ShortServerFieldsAreInvalidData) {
    ScriptedSecurityContext context(std::make_shared<VNCUsernamePasswordCredential>("alice", "sesame"));
    context.server->send({0, 2});
    context.server->sendUInt16(128);
    context.server->send(Bytes(100, 0xFF));
    context.server->closeFromServer();
    EXPECT_ANY_THROW(VNCSecurityMethods::authenticateAppleRemoteDesktop(context));
    EXPECT_TRUE(context.askedTypes.empty());
    EXPECT_FALSE(ARDAuthentication::make(Bytes{2}, 1, {7}, {3}));
    EXPECT_FALSE(ARDAuthentication::make(Bytes{0, 2}, 2, {7}, {0, 3}));
}

TEST(ARDAuthentication, RequiresAUserNameAndPassword) {
    ScriptedSecurityContext context(std::make_shared<VNCPasswordCredential>("sesame"));
    ARDServer().sendChallenge(*context.server);
    try {
        VNCSecurityMethods::authenticateAppleRemoteDesktop(context);
        ADD_FAILURE() << "signed in";
    } catch (const VNCError& error) {
        EXPECT_TRUE(error.isAuthentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided));
    }
}

// Values with a leading zero byte come up about once in 256 draws; none of them may fail the sign-in
// or disagree with the server on the secret.
// The group is small (2^256 - 189, also with a top byte of 0xFF) so thousands of rounds take seconds.
TEST(ARDAuthentication, NeverFailsAtRandom) {
    BIGNUM* prime = nullptr;
    BN_hex2bn(&prime, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF43");
    ASSERT_EQ(BN_check_prime(prime, nullptr, nullptr), 1);
    const ARDServer ard(prime);
    const auto credential = std::make_shared<VNCUsernamePasswordCredential>("alice", "sesame");
    int leadingZeroPublic = 0, leadingZeroSecret = 0;
    const auto started = std::chrono::steady_clock::now();
    int rounds = 0;
    for (; rounds < 5000; ++rounds) {
        ScriptedSecurityContext context(credential);
        ard.sendChallenge(*context.server);
        ASSERT_NO_THROW(VNCSecurityMethods::authenticateAppleRemoteDesktop(context)) << "round " << rounds;
        const auto writes = context.server->takeWrites();
        ASSERT_EQ(writes.size(), 2u);
        ASSERT_EQ(writes[1].size(), ard.keySize());
        const Bytes block = ard.decrypt(writes[0], writes[1]);
        ASSERT_EQ(std::string(block.begin(), block.begin() + 6), std::string("alice\0", 6)) << "round " << rounds;
        if (writes[1][0] == 0) ++leadingZeroPublic;
        if (ard.sharedSecret(writes[1])[0] == 0) ++leadingZeroSecret;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::cout << "[          ] " << rounds << " sign-ins in " << elapsed.count() << " ms; leading zero byte in "
              << leadingZeroPublic << " public values and " << leadingZeroSecret << " secrets\n";
    EXPECT_GT(leadingZeroPublic, 0);
    EXPECT_GT(leadingZeroSecret, 0);
}

TEST(ARDAuthentication, Utf8PrefixKeepsWholeCharacters) {
    EXPECT_EQ(VNCProtocol::utf8Prefix("abc", 63), "abc");
    EXPECT_EQ(VNCProtocol::utf8Prefix("aé", 2), "a");        // é is 2 bytes
    EXPECT_EQ(VNCProtocol::utf8Prefix("a😀", 4), "a");       // 😀 is 4 bytes
    EXPECT_EQ(VNCProtocol::utf8Prefix("a😀", 5), "a😀");
    EXPECT_EQ(VNCProtocol::utf8Prefix("😀", 3), "");
}

}  // namespace
