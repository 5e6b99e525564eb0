// Runs against a real Secret Service; see run-with-keyring.sh for the phases and their filters.

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include "Credentials/KeychainCredentialStore.h"
#include "support/Keyring.h"

namespace {

using Failure = KeychainCredentialStore::Failure;

// The service every item in these tests is filed under. The store and the direct helpers below
// must use the same text, or lookUpDirectly and countDirectly would never see what the store
// wrote.
const std::string appService = "div.azereduvadu.dozada.dovodovudor";

// Items as another program sees them: by the two attributes alone.
const SecretSchema* attributesOnly() {
    // The schema is flagged SECRET_SCHEMA_DONT_MATCH_NAME, so lookups ignore which schema stored
    // an item and match on service and account only. Being a function-local static, it is built
    // once and its address stays valid for every call.
    static const SecretSchema schema = {
        "org.example.AnyProgram",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
         {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    };
    return &schema;
}

// Reads one item straight from the Secret Service, bypassing the store, so a test can check which
// attributes the store wrote under. A service error is recorded as a test failure rather than
// thrown, and a missing item gives nullopt.
std::optional<std::string> lookUpDirectly(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(attributesOnly(), nullptr, &error, "service",
                                                            service.c_str(), "account", account.c_str(), nullptr);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    if (!value) return std::nullopt;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The explicit length keeps bytes after an embedded NUL, so the 17-byte password in
    // WritingAgainLeavesOneItemWithTheNewText compares whole.
    std::string text(data, length);
    secret_value_unref(value);
    return text;
}

// SECRET_SEARCH_ALL returns every match, not just the first, so a count above 1 exposes duplicates
// left by repeated writes.
int countDirectly(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    GList* found = secret_password_search_sync(attributesOnly(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
    // After an error found is null, and g_list_length of null is 0, so a failed search counts as
    // zero once the failure is reported.
    const int count = static_cast<int>(g_list_length(found));
    g_list_free_full(found, g_object_unref);
    return count;
}

// Plants raw bytes in the default collection under the given attributes, without going through the
// store, so a test can give the store an item it did not create.
void storeBytesDirectly(const std::string& service, const std::string& account, const std::string& bytes) {
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
    GError* error = nullptr;
    secret_password_store_binary_sync(attributesOnly(), SECRET_COLLECTION_DEFAULT, "raw bytes", value, nullptr,
                                      &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (error) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
}

// Returns the Failure the action throws. If nothing is thrown, it records a test failure and
// returns keychain(0) so the caller still has a value to compare. Exceptions of any other type
// pass through.
Failure failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Failure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no keyring failure";
    return Failure::keychain(0);
}

// --- An unlocked keyring ---------------------------------------------------------------------

class Keychain : public testing::Test {
protected:
    // Each test gets a new store and a UUID made anew, so one test's items are kept under accounts
    // no other test uses.
    KeychainCredentialStore store{appService};
    UUID id = UUID::make();
};

TEST_F(Keychain, ANeverWrittenItemReadsAsNothingAndDeletesWithoutError) {
    EXPECT_EQ(store.password(id), std::nullopt);
    EXPECT_EQ(store.readUsername(id), CredentialRead::absent());
    // Passing nullopt removes the item, as the next tests show. Here there is nothing to remove,
    // and that must not throw either.
    EXPECT_NO_THROW(store.setSSHPassword(std::nullopt, id));
    EXPECT_NO_THROW(store.removeAll(id));
}

TEST_F(Keychain, KeepsOneItemPerKindUnderServiceAndAccount) {
    // The non-ASCII password checks that text round-trips byte for byte.
    store.setPassword("screen ✓ pässword", id);
    store.setUsername("alice", id);
    store.setSSHPassword("", id);

    EXPECT_EQ(store.password(id), "screen ✓ pässword");
    EXPECT_EQ(store.readUsername(id), CredentialRead::value("alice"));
    EXPECT_EQ(store.sshPassword(id), "");  // an empty text is kept, not taken for nothing
    // vncPassword reads the same password item, wrapped as a VNCPassword.
    EXPECT_EQ(store.vncPassword(id), VNCPassword("screen ✓ pässword"));

    // The store's account attribute is the connection's UUID string, a dot, and the kind, for
    // example "<uuid>.password". The direct lookups below prove that layout.
    const auto account = [&](const char* kind) { return id.uuidString() + "." + kind; };
    EXPECT_EQ(lookUpDirectly(appService, account("password")), "screen ✓ pässword");
    EXPECT_EQ(lookUpDirectly(appService, account("username")), "alice");
    EXPECT_EQ(lookUpDirectly(appService, account("sshPassword")), "");

    // Another service and another connection see none of them.
    EXPECT_EQ(KeychainCredentialStore("another.service").password(id), std::nullopt);
    // Another UUID on the same service must not find the item either.
    EXPECT_EQ(store.password(UUID::make()), std::nullopt);
}

TEST_F(Keychain, WritingAgainLeavesOneItemWithTheNewText) {
    store.setPassword("first", id);
    // 17 bytes: "second" (6), a NUL (1) and "with a NUL" (10). The length is passed explicitly, so
    // the NUL and the rest are kept.
    store.setPassword(std::string("second\0with a NUL", 17), id);
    // Exactly one item after two writes shows that the second write replaced the first instead of
    // adding beside it.
    EXPECT_EQ(countDirectly(appService, id.uuidString() + ".password"), 1);
    EXPECT_EQ(store.password(id), std::string("second\0with a NUL", 17));

    // Writing nullopt deletes the item, so the count falls to zero.
    store.setPassword(std::nullopt, id);
    EXPECT_EQ(countDirectly(appService, id.uuidString() + ".password"), 0);
    EXPECT_EQ(store.password(id), std::nullopt);
}

TEST_F(Keychain, RemoveAllRemovesEveryKindOfThatConnectionOnly) {
    const auto other = UUID::make();
    for (const auto& each : {id, other}) {
        store.setPassword("p", each);
        store.setUsername("u", each);
        store.setSSHPassword("s", each);
    }
    // Only the UUID passed to removeAll loses its items. The other connection's three kinds must
    // survive.
    store.removeAll(id);
    // CredentialRead::absent means nothing is stored, as distinct from unreadable.
    EXPECT_EQ(store.readPassword(id), CredentialRead::absent());
    EXPECT_EQ(store.readUsername(id), CredentialRead::absent());
    EXPECT_EQ(store.readSSHPassword(id), CredentialRead::absent());
    EXPECT_EQ(store.password(other), "p");
    EXPECT_EQ(store.username(other), "u");
    EXPECT_EQ(store.sshPassword(other), "s");
}

TEST_F(Keychain, AnItemThatIsNotTextIsCorruptUntilReplaced) {
    // The bytes go under the store's own password account, so the store finds them on its next
    // read.
    storeBytesDirectly(appService, id.uuidString() + ".password", "\xC3\x28\xFF\xFE");
    // The throwing readers report corruptItem, while readPassword folds the same case into
    // unreadable.
    EXPECT_EQ(failureOf([&] { store.password(id); }), Failure::corruptItem());
    EXPECT_EQ(store.readPassword(id), CredentialRead::unreadable());
    EXPECT_THROW(store.vncPassword(id), Failure);

    // An ordinary write replaces the bad item, and the count afterwards confirms no second item
    // was added.
    store.setPassword("replaced", id);
    EXPECT_EQ(store.password(id), "replaced");
    EXPECT_EQ(countDirectly(appService, id.uuidString() + ".password"), 1);
}

// --- A locked keyring ------------------------------------------------------------------------

using testsupport::lockDefaultCollection;

TEST(KeychainLocked, RefusesWithATextThatSaysItMayBeLocked) {
    KeychainCredentialStore store(appService);
    const auto id = UUID::make();
    store.setPassword("kept", id);
    store.setUsername("alice", id);
    // The lock comes after the writes, so the reads below hit an existing item in a locked default
    // collection.
    lockDefaultCollection();

    const auto locked = failureOf([&] { store.password(id); });
    // detail() is streamed only when the check fails, to show what the service actually said.
    EXPECT_EQ(locked, Failure::keychain(KeychainCredentialStore::statusInteractionNotAllowed)) << locked.detail();
    EXPECT_EQ(locked.description(), "the keyring would not allow it. It may be locked, or permission may have been "
                                    "declined.");
    EXPECT_EQ(locked.errorDescription(),
              "The password could not be read from the keyring (status -25308). You may be asked to allow access.");
    EXPECT_EQ(store.readPassword(id), CredentialRead::unreadable());

    // For the update, the add and the remove, only the kind (and a non-zero status for the update)
    // is pinned, not one exact status.
    const auto overwrite = failureOf([&] { store.setPassword("new", id); });
    EXPECT_EQ(overwrite.kind(), Failure::Kind::keychain);
    EXPECT_NE(overwrite.status(), 0) << overwrite.detail();
    const auto add = failureOf([&] { store.setSSHPassword("new", id); });
    EXPECT_EQ(add.kind(), Failure::Kind::keychain) << add.detail();

    const auto removal = failureOf([&] { store.removeAll(id); });
    EXPECT_EQ(removal.kind(), Failure::Kind::keychain) << removal.detail();
    // Prints each operation's status and detail so the run log keeps what the service returned in
    // a locked state.
    std::cout << "locked: read " << locked.status() << " (" << locked.detail() << "), update " << overwrite.status()
              << " (" << overwrite.detail() << "), add " << add.status() << " (" << add.detail() << "), remove "
              << removal.status() << " (" << removal.detail() << ")\n";
}

// --- No keyring service ----------------------------------------------------------------------

TEST(KeychainUnavailable, EveryOperationSaysNoKeyringServiceIsRunning) {
    // Meant for the run with no keyring service at all, where every operation must fail with
    // statusNotAvailable.
    KeychainCredentialStore store(appService);
    const auto id = UUID::make();
    const auto expected = Failure::keychain(KeychainCredentialStore::statusNotAvailable);

    const auto read = failureOf([&] { store.password(id); });
    EXPECT_EQ(read, expected) << read.detail();
    EXPECT_EQ(read.description(),
              "the keyring is not available, because no keyring service (such as GNOME Keyring) is running.");
    EXPECT_EQ(read.errorDescription(),
              "The password could not be read, because no keyring service is running (status -25291). Start GNOME "
              "Keyring or another keyring service, then try again.");
    EXPECT_EQ(failureOf([&] { store.setUsername("alice", id); }), expected);
    EXPECT_EQ(failureOf([&] { store.removeAll(id); }), expected);
    // readSSHPassword turns that same failure into unreadable instead of throwing.
    EXPECT_EQ(store.readSSHPassword(id), CredentialRead::unreadable());
    std::cout << "unavailable: " << read.detail() << "\n";
}

}  // namespace
