/*
 * Tests credential storage per connection id in four areas. InMemoryCredentialStore keeps three
 * kinds of text separately for each id. A scripted store that throws per kind shows how removeAll
 * and the read helpers react to failures. Keyring failures produce the texts shown, and
 * VNCPassword keeps only its first 8 bytes and warns about the rest.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "Credentials/InMemoryCredentialStore.h"
#include "Credentials/KeychainCredentialStore.h"

namespace {

TEST(InMemoryCredentialStore, KeepsEachKindPerConnection) {
    InMemoryCredentialStore store;
    const auto a = UUID::make();
    const auto b = UUID::make();
    store.setPassword("pa", a);
    store.setUsername("", a);  // an empty text is a value, not nothing
    store.setSSHPassword("sb", b);

    // The read helpers return a CredentialRead that tells a stored value from an absent one, while
    // the plain accessors return an optional text.
    EXPECT_EQ(store.readPassword(a), CredentialRead::value("pa"));
    EXPECT_EQ(store.readUsername(a), CredentialRead::value(""));
    EXPECT_EQ(store.readSSHPassword(a), CredentialRead::absent());
    EXPECT_EQ(store.sshPassword(b), "sb");
    EXPECT_EQ(store.password(b), std::nullopt);

    store.setPassword("changed", a);
    // vncPassword wraps whatever password is stored, so it follows the change just made.
    EXPECT_EQ(store.vncPassword(a), VNCPassword("changed"));
    // removeAll clears every kind for a only; b's SSH password stays.
    store.removeAll(a);
    EXPECT_EQ(store.password(a), std::nullopt);
    EXPECT_EQ(store.username(a), std::nullopt);
    EXPECT_EQ(store.sshPassword(b), "sb");
    EXPECT_EQ(store.vncPassword(a), std::nullopt);
}

// A store whose operations fail on demand and which records the removals it was asked for.
class ScriptedStore final : public CredentialStore {
public:
    std::set<std::string> failing;  // kinds whose every operation throws
    // Each kind that was set to no value, in call order, recorded before any throw, so failed
    // removals are listed too.
    std::vector<std::string> removals;

    std::optional<std::string> password(const UUID&) const override { return get("password"); }
    void setPassword(const std::optional<std::string>& v, const UUID&) override { set(v, "password"); }
    std::optional<std::string> username(const UUID&) const override { return get("username"); }
    void setUsername(const std::optional<std::string>& v, const UUID&) override { set(v, "username"); }
    std::optional<std::string> sshPassword(const UUID&) const override { return get("sshPassword"); }
    void setSSHPassword(const std::optional<std::string>& v, const UUID&) override { set(v, "sshPassword"); }

private:
    // Reads never find anything, so a kind not in failing always reads as absent.
    std::optional<std::string> get(const std::string& kind) const {
        if (failing.contains(kind)) throw std::runtime_error(kind);
        return std::nullopt;
    }
    // Recording before throwing lets the removeAll test see an attempt even for a kind that fails.
    void set(const std::optional<std::string>& value, const std::string& kind) {
        if (!value) removals.push_back(kind);
        if (failing.contains(kind)) throw std::runtime_error(kind);
    }
};

// removeAll must try password, username and sshPassword in that order even when some fail, then
// rethrow the first failure. For example, with username and sshPassword failing, the error thrown
// is "username". With none failing nothing is thrown, and thrown stays empty.
TEST(CredentialStoreRemoveAll, AttemptsAllThreeAndThrowsTheFirstFailure) {
    const auto id = UUID::make();
    for (const auto& failing : std::vector<std::set<std::string>>{
             {}, {"password"}, {"username", "sshPassword"}, {"password", "username", "sshPassword"}}) {
        ScriptedStore store;
        store.failing = failing;
        std::string thrown;
        try {
            store.removeAll(id);
        } catch (const std::runtime_error& error) {
            thrown = error.what();
        }
        EXPECT_EQ(store.removals, (std::vector<std::string>{"password", "username", "sshPassword"}));
        // Finds the first failing kind in removal order, or "" when nothing fails.
        const std::string first = failing.contains("password")   ? "password"
                                  : failing.contains("username") ? "username"
                                  : failing.empty()              ? ""
                                                                 : "sshPassword";
        EXPECT_EQ(thrown, first);
    }
}

// A read helper turns a thrown error into unreadable, whose text is empty. vncPassword does not
// catch, so the same error reaches the caller.
TEST(CredentialStoreReads, TurnFailuresIntoUnreadable) {
    ScriptedStore store;
    store.failing = {"password"};
    const auto id = UUID::make();
    EXPECT_EQ(store.readPassword(id), CredentialRead::unreadable());
    EXPECT_TRUE(store.readPassword(id).isUnreadable());
    EXPECT_EQ(store.readPassword(id).text(), "");
    EXPECT_EQ(store.readUsername(id), CredentialRead::absent());
    EXPECT_FALSE(store.readUsername(id).isUnreadable());
    EXPECT_THROW(store.vncPassword(id), std::runtime_error);
    // Values compare by text, and an empty value is not the same as absent.
    EXPECT_NE(CredentialRead::value("a"), CredentialRead::value("b"));
    EXPECT_NE(CredentialRead::value(""), CredentialRead::absent());
}

TEST(KeychainFailureTexts, SayWhatHappened) {
    using Failure = KeychainCredentialStore::Failure;
    const std::pair<Failure, std::string> descriptions[] = {
        {Failure::keychain(-34018), "this build is not entitled to use the keyring."},
        {Failure::keychain(-25308), "the keyring would not allow it. It may be locked, or permission may have been declined."},
        {Failure::keychain(-25293), "the keyring would not allow it. It may be locked, or permission may have been declined."},
        {Failure::keychain(-25299), "an entry for this connection already exists."},
        {Failure::keychain(-128), "the keyring request was cancelled."},
        {Failure::keychain(-25291),
         "the keyring is not available, because no keyring service (such as GNOME Keyring) is running."},
        {Failure::keychain(-26276), "the keyring reported error -26276."},
        {Failure::keychain(7), "the keyring reported error 7."},
        {Failure::corruptItem(), "a saved entry could not be read back as text."},
    };
    // Statuses without their own text fall back to "the keyring reported error N."
    for (const auto& [failure, text] : descriptions) EXPECT_EQ(failure.description(), text);

    // errorDescription and what() give the same sentence with the status in it.
    EXPECT_EQ(Failure::keychain(-25308).errorDescription(),
              "The password could not be read from the keyring (status -25308). You may be asked to allow access.");
    EXPECT_STREQ(Failure::keychain(-128).what(),
                 "The password could not be read from the keyring (status -128). You may be asked to allow access.");
    EXPECT_EQ(Failure::corruptItem().errorDescription(),
              "The saved password could not be read. Enter it again to replace it.");
    // Equality compares only the status and ignores the message.
    EXPECT_EQ(Failure::keychain(-25308, "one message"), Failure::keychain(-25308, "another"));
    EXPECT_NE(Failure::keychain(-25308), Failure::keychain(-25293));
    // The account name is the id's text, a dot, then the kind.
    EXPECT_EQ(KeychainCredentialStore::account(*UUID::fromString("6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B"), "sshPassword"),
              "6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B.sshPassword");
}

// The entered text, the warning expected for it or none, and the text expected to remain after the
// 8-byte cut.
struct PasswordCase {
    std::string entered;
    std::optional<std::string> warning;
    std::string significant;
};

class VNCPasswordWarning : public testing::TestWithParam<PasswordCase> {};

// significantBytes is always the first 8 bytes of the entered text, or all of it when shorter.
// isTruncated holds exactly when a warning is given.
TEST_P(VNCPasswordWarning, ExplainsWhatIsIgnored) {
    const VNCPassword password(GetParam().entered);
    EXPECT_EQ(password.truncationWarning(), GetParam().warning);
    EXPECT_EQ(password.significant(), GetParam().significant);
    EXPECT_EQ(password.isTruncated(), GetParam().warning.has_value());
    const auto bytes = password.significantBytes();
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), GetParam().entered.substr(0, 8));
}

// When every character is one byte, the warning counts characters. Otherwise it counts bytes, and
// significant drops any character cut in half. For example, "pässwört" is 10 bytes because ä and ö
// take two each; the cut after byte 8 ends exactly at ö, giving "pässwö". Each 🔑 takes four bytes,
// so two of them fill the 8 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, VNCPasswordWarning,
    testing::Values(
        PasswordCase{"", std::nullopt, ""}, PasswordCase{"12345678", std::nullopt, "12345678"},
        PasswordCase{"1234567890",
                     "Only the first 8 characters will be used. VNC authentication cannot use more, so the "
                     "remaining 2 will be ignored.",
                     "12345678"},
        // Seven characters, two of them two bytes long: nine bytes, the last character cut.
        PasswordCase{"abcdeé\xC3\xA9",
                     "Only the first 8 bytes will be used, and accented or non-Latin characters take more than one "
                     "byte each. This password is 9 bytes, so 1 will be ignored.",
                     "abcdeé"},
        PasswordCase{"pässwört",
                     "Only the first 8 bytes will be used, and accented or non-Latin characters take more than one "
                     "byte each. This password is 10 bytes, so 2 will be ignored.",
                     "pässwö"},
        PasswordCase{"🔑🔑🔑", "Only the first 8 bytes will be used, and accented or non-Latin characters take more "
                                "than one byte each. This password is 12 bytes, so 4 will be ignored.",
                     "🔑🔑"}));

// isEquivalent compares significantBytes, so text past byte 8 makes no difference, but a 7-byte
// password differs from an 8-byte one. "abcdefé" is 6 + 2 = 8 bytes and keeps all of them.
TEST(VNCPasswordEquivalence, ComparesOnlyTheSignificantBytes) {
    EXPECT_TRUE(VNCPassword("12345678").isEquivalent(VNCPassword("12345678 and more")));
    EXPECT_FALSE(VNCPassword("1234567").isEquivalent(VNCPassword("12345678")));
    // The cut falls inside "é" and "è" (bytes 8 and 9), whose first bytes are the same.
    EXPECT_TRUE(VNCPassword("abcdefgé").isEquivalent(VNCPassword("abcdefgè")));
    // The 8 bytes end in half of "é", so the text form stops before it.
    EXPECT_EQ(VNCPassword("abcdefgé").significant(), "abcdefg");
    EXPECT_EQ(VNCPassword("abcdefé").significantBytes().size(), 8u);
}

}  // namespace
