// The connection store over a real temporary folder, with secrets held in memory. The keyring's own
// cases are in ConnectionStoreKeyringTests.cpp.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstdlib>

#include "Credentials/InMemoryCredentialStore.h"
#include "Credentials/KeychainCredentialStore.h"
#include "StoreTestSupport.h"

namespace {

using namespace storetest;
using Change = ConnectionStore::Secrets::Change;
using Secrets = ConnectionStore::Secrets;

const std::string secretsSentence = " Any password or user name entered with this change has not been saved.";

class ConnectionStoreTest : public testing::Test {
protected:
    StoreFolder files;
    std::shared_ptr<InMemoryCredentialStore> credentials = std::make_shared<InMemoryCredentialStore>();
    StoredConnection studio = connection("studio");
    StoredConnection office = connection("office");
};

TEST_F(ConnectionStoreTest, LoadsTheSavedListInTheBackground) {
    files.write({studio, office});
    ConnectionStore store([&] { return ConnectionInventoryFile(files.document()); }, credentials, false);
    QSignalSpy changes(&store, &ConnectionStore::connectionsChanged);
    EXPECT_FALSE(store.isLoaded());
    EXPECT_TRUE(store.connections().empty());

    waitUntilIdle(store);
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.connections(), (std::vector{studio, office}));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(store.problem().toStdString(), "");
    EXPECT_FALSE(store.credentialsArePersistent());
}

TEST_F(ConnectionStoreTest, AddingWritesTheListThenTheSecrets) {
    auto store = files.loadedStore(credentials);
    Secrets secrets;
    secrets.password = Change::replace("pw");
    secrets.username = Change::replace("alice");
    secrets.sshPassword = Change::replace(std::nullopt);
    store->save(studio, secrets);
    EXPECT_EQ(store->connections(), std::vector{studio}) << "the list changes at once, before the disk";
    // The secrets wait for the file: until then the connection may not have any.
    EXPECT_FALSE(store->secretsMayBeWritten(studio.id()));
    waitUntilIdle(*store);

    EXPECT_EQ(files.read(), std::vector{studio});
    EXPECT_EQ(credentials->password(studio.id()), "pw");
    EXPECT_EQ(credentials->username(studio.id()), "alice");
    EXPECT_EQ(store->problem().toStdString(), "");

    // An edit replaces the entry in place and leaves unchanged secrets alone.
    store->save(office, {});
    auto renamed = studio;
    renamed.name = "studio upstairs";
    Secrets removal;
    removal.username = Change::replace("");
    store->save(renamed, removal);
    waitUntilIdle(*store);
    EXPECT_EQ(files.read(), (std::vector{renamed, office}));
    EXPECT_EQ(credentials->password(studio.id()), "pw");
    EXPECT_EQ(credentials->username(studio.id()), std::nullopt);
}

TEST_F(ConnectionStoreTest, ASaveBeforeTheFirstLoadIsRefusedAndTheLoadedListArrives) {
    files.write({office});
    ConnectionStore store([&] { return ConnectionInventoryFile(files.document()); }, credentials, false);
    store.save(studio, withPassword("pw"));
    waitUntilIdle(store);

    EXPECT_EQ(store.problem().toStdString(),
              "Could not save connections: the saved ones have not finished loading, and saving now would replace "
              "them. Try again in a moment. Any password or user name entered with this change has not been saved.");
    EXPECT_EQ(credentials->password(studio.id()), std::nullopt);
    EXPECT_EQ(files.read(), std::vector{office});
    EXPECT_EQ(store.connections(), std::vector{office});
}

// A write that fails after a good load: a connection the file already holds still gets its new
// secrets; one that is not in the file gets none, and the text says so only when a secret was lost.
TEST_F(ConnectionStoreTest, AFailedWriteKeepsSecretsOnlyOfConnectionsAlreadyInTheFile) {
    struct Case {
        const char* what;
        bool alreadySaved;
        Change password;
        bool storesPassword;
        bool saysSecretsWereLost;
    };
    const Case cases[] = {
        {"edited, new password", true, Change::replace("new"), true, false},
        {"edited, password removed", true, Change::replace(std::nullopt), false, false},
        {"added, new password", false, Change::replace("new"), false, true},
        {"added, empty password", false, Change::replace(""), false, false},
        {"added, no secret", false, Change::unchanged(), false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StoreFolder folder;
        auto memory = std::make_shared<InMemoryCredentialStore>();
        folder.write(c.alreadySaved ? std::vector{studio} : std::vector<StoredConnection>{});
        memory->setPassword("old", studio.id());
        auto store = folder.loadedStore(memory);
        folder.breakWrites();

        Secrets secrets;
        secrets.password = c.password;
        store->save(studio, secrets);
        waitUntilIdle(*store);

        EXPECT_EQ(store->problem().toStdString(), "Could not save connections: the file at " + folder.document().string() +
                                        " could not be written." + (c.saysSecretsWereLost ? secretsSentence : ""));
        const std::optional<std::string> expected =
            c.storesPassword ? std::optional<std::string>("new")
                             : (c.alreadySaved ? std::nullopt : std::optional<std::string>("old"));
        EXPECT_EQ(memory->password(studio.id()), expected);
        EXPECT_EQ(store->connections(), std::vector{studio}) << "the edit stays in memory";
    }
}

TEST_F(ConnectionStoreTest, ADamagedFileIsCopiedBeforeTheFirstWriteAndSaysWhere) {
    std::filesystem::create_directories(files.folder());
    testsupport::writeText(files.document(), "{\"version\": 1, \"connections\": [");
    auto store = files.loadedStore(credentials);
    ProblemLog log(*store);
    EXPECT_EQ(store->problem().toStdString(), "Could not read saved connections: the file at " + files.document().string() +
                                    " is damaged, so this app cannot read it. Nothing has been changed, and if you "
                                    "save a connection, a copy of the damaged file will be kept first.");

    store->save(studio, withPassword("pw"));
    waitUntilIdle(*store);
    std::filesystem::path copy;
    for (const auto& name : testsupport::namesIn(files.folder()))
        if (name.starts_with("connections-unreadable-")) copy = files.folder() / name;
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(log.shown, std::vector<std::string>{"Your saved connections could not be read, so the file they were "
                                                  "in was copied to " +
                                                  copy.string() +
                                                  " before this change was saved. The copy is exactly as the file "
                                                  "was."});
    EXPECT_EQ(files.read(), std::vector{studio});
    EXPECT_EQ(credentials->password(studio.id()), "pw");
}

TEST_F(ConnectionStoreTest, ANewerFileIsNeverWritten) {
    std::filesystem::create_directories(files.folder());
    testsupport::writeText(files.document(), "{\"version\": 2}");
    auto store = files.loadedStore(credentials);
    EXPECT_EQ(store->problem().toStdString(), "Could not read saved connections: the file was written by a newer version of this "
                                "app (format 2; this one reads 1). Nothing has been changed.");
    store->save(studio, withPassword("pw"));
    waitUntilIdle(*store);
    EXPECT_EQ(store->problem().toStdString(),
              "Could not save connections: the file was written by a newer version of this app (format 2; this one "
              "reads 1). Nothing has been changed. To keep it that way, this change is kept only until the app "
              "quits." +
                  secretsSentence);
    EXPECT_EQ(testsupport::readText(files.document()), "{\"version\": 2}");
    EXPECT_EQ(credentials->password(studio.id()), std::nullopt);
}

TEST_F(ConnectionStoreTest, WithoutADataFolderEveryEditStaysInMemory) {
    ConnectionStore store([]() -> ConnectionInventoryFile {
        throw ConnectionInventoryFile::Failure::noApplicationSupportDirectory();
    }, credentials, false);
    EXPECT_TRUE(store.isLoaded());
    EXPECT_EQ(store.file(), nullptr);
    EXPECT_EQ(store.unavailable(), "this system has no user data folder to keep them in.");
    EXPECT_EQ(store.problem().toStdString(), "Saved connections are unavailable: this system has no user data folder to keep them in.");

    store.save(studio, withPassword("pw"));
    waitUntilIdle(store);
    EXPECT_EQ(store.problem().toStdString(), "Could not save connections: this system has no user data folder to keep them in." +
                                   secretsSentence);
    store.setScalesToFit(false, studio.id());
    waitUntilIdle(store);
    EXPECT_EQ(store.problem().toStdString(), "Could not save connections: this system has no user data folder to keep them in.");
    ASSERT_EQ(store.connections().size(), 1u);
    EXPECT_FALSE(store.connections()[0].scalesToFit);
    store.writePassword("pw", studio.id());
    waitUntilIdle(store);
    EXPECT_EQ(credentials->password(studio.id()), std::nullopt);
}

TEST_F(ConnectionStoreTest, ScalesToFitIsWrittenOnlyWhenItChanges) {
    files.write({studio});
    auto store = files.loadedStore(credentials);
    QSignalSpy changes(store.get(), &ConnectionStore::connectionsChanged);

    store->setScalesToFit(true, studio.id());
    store->setScalesToFit(false, UUID::make());
    EXPECT_FALSE(store->isBusy()) << "nothing to write";
    EXPECT_EQ(changes.count(), 0);

    store->setScalesToFit(false, studio.id());
    EXPECT_TRUE(store->isBusy());
    waitUntilIdle(*store);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(files.read().at(0).scalesToFit);
}

TEST_F(ConnectionStoreTest, DeletingRemovesTheEntryAndItsSecrets) {
    files.write({studio, office, studio});
    credentials->setPassword("pw", studio.id());
    credentials->setUsername("alice", studio.id());
    credentials->setSSHPassword("ssh", studio.id());
    credentials->setPassword("kept", office.id());
    auto store = files.loadedStore(credentials);

    store->remove(studio.id());
    EXPECT_EQ(store->connections(), std::vector{office});
    waitUntilIdle(*store);
    EXPECT_EQ(files.read(), std::vector{office});
    EXPECT_EQ(credentials->password(studio.id()), std::nullopt);
    EXPECT_EQ(credentials->username(studio.id()), std::nullopt);
    EXPECT_EQ(credentials->sshPassword(studio.id()), std::nullopt);
    EXPECT_EQ(credentials->password(office.id()), "kept");
    EXPECT_EQ(store->problem().toStdString(), "");
}

TEST_F(ConnectionStoreTest, SecretsAreWrittenOnlyForConnectionsTheFileHolds) {
    files.write({studio});
    auto store = files.loadedStore(credentials);
    store->writeUsername("alice", studio.id());
    store->writePassword("pw", office.id());  // not saved at all
    store->save(office, {});
    store->writePassword("pw", office.id());  // listed, but not yet in the file
    waitUntilIdle(*store);
    EXPECT_EQ(credentials->username(studio.id()), "alice");
    EXPECT_EQ(credentials->password(office.id()), std::nullopt);

    store->writePassword("pw", office.id());
    store->writeUsername("", studio.id());
    waitUntilIdle(*store);
    EXPECT_EQ(credentials->password(office.id()), "pw");
    EXPECT_EQ(credentials->username(studio.id()), std::nullopt);
}

TEST_F(ConnectionStoreTest, ReadsSeeTheWritesAskedForBeforeThem) {
    files.write({studio});
    auto store = files.loadedStore(credentials);
    store->writePassword("pw", studio.id());
    std::optional<ConnectionStore::SecretReads> reads;
    QObject context;
    store->readSecrets(studio.id(), &context, [&](const ConnectionStore::SecretReads& r) { reads = r; });
    bool calledAfterDestruction = false;
    {
        QObject gone;
        store->readSecrets(studio.id(), &gone, [&](const ConnectionStore::SecretReads&) {
            calledAfterDestruction = true;
        });
    }
    waitUntilIdle(*store);
    ASSERT_TRUE(reads);
    EXPECT_EQ(reads->password, CredentialRead::value("pw"));
    EXPECT_EQ(reads->username, CredentialRead::absent());
    EXPECT_FALSE(calledAfterDestruction);
}

// A keyring that refuses everything, as a locked one does.
class RefusingCredentialStore final : public CredentialStore {
public:
    std::optional<std::string> password(const UUID&) const override { throw refusal(); }
    void setPassword(const std::optional<std::string>&, const UUID&) override { throw refusal(); }
    std::optional<std::string> username(const UUID&) const override { throw refusal(); }
    void setUsername(const std::optional<std::string>&, const UUID&) override { throw refusal(); }
    std::optional<std::string> sshPassword(const UUID&) const override { throw refusal(); }
    void setSSHPassword(const std::optional<std::string>&, const UUID&) override { throw refusal(); }

private:
    static KeychainCredentialStore::Failure refusal() {
        return KeychainCredentialStore::Failure::keychain(KeychainCredentialStore::statusInteractionNotAllowed);
    }
};

const std::string refused = "the keyring would not allow it. It may be locked, or permission may have been declined.";

TEST_F(ConnectionStoreTest, KeyringFailuresSayWhichSecretWasNotSaved) {
    files.write({studio});
    auto store = files.loadedStore(std::make_shared<RefusingCredentialStore>());
    ProblemLog log(*store);
    store->writePassword("pw", studio.id());
    store->writeUsername("alice", studio.id());
    store->writeSSHPassword(std::nullopt, studio.id());
    waitUntilIdle(*store);
    EXPECT_EQ(log.shown, (std::vector<std::string>{"The password could not be saved: " + refused,
                                                   "The user name could not be saved: " + refused,
                                                   "The SSH password could not be saved: " + refused}));
}

// Problems appear in the order of the steps that caused them, each replacing the one before.
TEST_F(ConnectionStoreTest, ALaterProblemReplacesTheEarlier) {
    files.write({studio, office});
    auto store = files.loadedStore(std::make_shared<RefusingCredentialStore>());
    ProblemLog log(*store);
    files.breakWrites();
    const std::string writeFailed =
        "Could not save connections: the file at " + files.document().string() + " could not be written.";

    store->save(studio, withPassword("pw"));
    store->remove(office.id());
    waitUntilIdle(*store);
    // The delete's keyring removal is asked for before the save's result is back; the save's
    // password write comes after its result, and the failed write is told last, so it stands.
    EXPECT_EQ(log.shown, (std::vector<std::string>{
                             "Deleted the connection, but its saved password could not be removed: " + refused,
                             "The password could not be saved: " + refused, writeFailed}));
    EXPECT_EQ(store->problem().toStdString(), writeFailed);
    store->setProblem({});
    EXPECT_EQ(store->problem().toStdString(), "");
}

TEST_F(ConnectionStoreTest, DestroyingTheStoreFinishesTheWritesAskedFor) {
    files.write({});
    {
        auto store = files.loadedStore(credentials);
        store->save(studio, {});
        store->save(office, {});
    }
    EXPECT_EQ(files.read(), (std::vector{studio, office}));
}

TEST(ConnectionStoreLocation, TheApplicationsStoreKeepsItsFileInTheUserDataFolder) {
    testsupport::TemporaryFolder data;
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> saved = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    const auto file = ConnectionStore::defaultFile();
    if (saved) {
        ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
    EXPECT_EQ(file.url, data.path() / "RemoteFramebufferClient" / "connections.json");
}

}  // namespace
