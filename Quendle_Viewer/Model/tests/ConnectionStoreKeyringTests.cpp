// The connection store with its secrets in a real Secret Service. Run by run-with-keyring.sh, one
// phase per suite (see this folder's CMakeLists.txt).

#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include "Credentials/KeychainCredentialStore.h"
#include "support/Keyring.h"
#include "StoreTestSupport.h"

namespace {

using namespace storetest;
using Change = ConnectionStore::Secrets::Change;

std::shared_ptr<KeychainCredentialStore> keyring() {
    return std::make_shared<KeychainCredentialStore>(ConnectionStore::keychainService);
}

ConnectionStore::Secrets allThree() {
    ConnectionStore::Secrets secrets;
    secrets.password = Change::replace("pw");
    secrets.username = Change::replace("alice");
    secrets.sshPassword = Change::replace("tunnel");
    return secrets;
}

void expectNoItems(const UUID& id) {
    const auto items = keyring();
    EXPECT_EQ(items->password(id), std::nullopt);
    EXPECT_EQ(items->username(id), std::nullopt);
    EXPECT_EQ(items->sshPassword(id), std::nullopt);
}

// --- An unlocked keyring ---------------------------------------------------------------------

TEST(Keychain, ASaveRefusedBeforeTheFirstLoadLeavesNoItem) {
    StoreFolder files;
    const auto office = connection("office");
    const auto studio = connection("studio");
    files.write({office});
    ConnectionStore store([&] { return ConnectionInventoryFile(files.document()); }, keyring(), true);
    store.save(studio, allThree());
    waitUntilIdle(store);
    EXPECT_EQ(store.problem().toStdString(),
              "Could not save connections: the saved ones have not finished loading, and saving now would replace "
              "them. Try again in a moment. Any password or user name entered with this change has not been saved.");
    expectNoItems(studio.id());

    // Once loaded, the same save writes the file and then the items.
    store.save(studio, allThree());
    waitUntilIdle(store);
    EXPECT_EQ(files.read(), (std::vector{office, studio}));
    EXPECT_EQ(keyring()->password(studio.id()), "pw");
    EXPECT_EQ(keyring()->username(studio.id()), "alice");
    EXPECT_EQ(keyring()->sshPassword(studio.id()), "tunnel");
}

TEST(Keychain, ADeleteWhoseWriteFailsStillRemovesTheItems) {
    StoreFolder files;
    const auto office = connection("office");
    const auto studio = connection("studio");
    files.write({studio, office});
    auto store = files.loadedStore(keyring());
    store->save(studio, allThree());
    store->writePassword("kept", office.id());
    waitUntilIdle(*store);
    ASSERT_EQ(keyring()->password(studio.id()), "pw");

    files.breakWrites();
    store->remove(studio.id());
    waitUntilIdle(*store);
    EXPECT_EQ(store->problem().toStdString(),
              "Could not save connections: the file at " + files.document().string() + " could not be written.");
    expectNoItems(studio.id());
    EXPECT_EQ(keyring()->password(office.id()), "kept");
}

// --- A locked keyring ------------------------------------------------------------------------

using testsupport::lockDefaultCollection;

TEST(KeychainLocked, AnEditSavesTheListAndSaysThePasswordWasNotSaved) {
    StoreFolder files;
    auto studio = connection("studio");
    files.write({studio});
    auto store = files.loadedStore(keyring());
    store->writePassword("old", studio.id());
    waitUntilIdle(*store);
    lockDefaultCollection();

    studio.name = "studio upstairs";
    store->save(studio, withPassword("new"));
    std::optional<ConnectionStore::SecretReads> reads;
    QObject context;
    store->readSecrets(studio.id(), &context, [&](const ConnectionStore::SecretReads& r) { reads = r; });
    waitUntilIdle(*store);

    EXPECT_EQ(files.read(), std::vector{studio});
    EXPECT_TRUE(store->problem().startsWith("The password could not be saved: the keyring ")) << store->problem().toStdString();
    ASSERT_TRUE(reads);
    EXPECT_TRUE(reads->password.isUnreadable());
}

// --- No keyring service ----------------------------------------------------------------------

TEST(KeychainUnavailable, ADeleteGoesOnAndSaysTheItemsCouldNotBeRemoved) {
    StoreFolder files;
    const auto studio = connection("studio");
    files.write({studio});
    auto store = files.loadedStore(keyring());
    store->remove(studio.id());
    waitUntilIdle(*store);
    EXPECT_EQ(store->problem().toStdString(),
              "Deleted the connection, but its saved password could not be removed: the keyring is not available, "
              "because no keyring service (such as GNOME Keyring) is running.");
    EXPECT_TRUE(files.read().empty());
}

}  // namespace
