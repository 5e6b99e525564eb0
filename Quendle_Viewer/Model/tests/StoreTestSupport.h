#pragma once

// A ConnectionStore over a real temporary folder, and the waits its tests need.

#include <gtest/gtest.h>

#include <QObject>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ConnectionStore.h"
#include "support/TestFiles.h"

namespace storetest {

inline StoredConnection connection(const std::string& name) {
    return StoredConnection(UUID::make(), name, ConnectionRoute::direct(name + ".local", 5900), false, true, true);
}

inline ConnectionStore::Secrets withPassword(const std::string& password) {
    ConnectionStore::Secrets secrets;
    secrets.password = ConnectionStore::Secrets::Change::replace(password);
    return secrets;
}

// Runs the event loop until the store has applied every result of the work asked for so far.
inline void waitUntilIdle(const ConnectionStore& store) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !store.isBusy(); }, 20000)) << "the store's work did not finish";
}

// The folder of connections.json with the document inside, and stores over it.
class StoreFolder {
public:
    std::filesystem::path folder() const { return temporary_.path() / "RemoteFramebufferClient"; }
    std::filesystem::path document() const { return folder() / "connections.json"; }

    void write(const std::vector<StoredConnection>& connections) const {
        ConnectionInventoryFile(document()).save(ConnectionInventory(connections));
    }
    std::vector<StoredConnection> read() const { return ConnectionInventoryFile(document()).load().connections; }

    // Every later write fails: the document's folder becomes a plain file, which stops even root.
    void breakWrites() const {
        std::filesystem::rename(folder(), temporary_.path() / "moved-away");
        testsupport::writeText(folder(), "not a folder");
    }

    // A store that has finished its first load.
    std::unique_ptr<ConnectionStore> loadedStore(std::shared_ptr<CredentialStore> credentials) const {
        auto store = std::make_unique<ConnectionStore>([this] { return ConnectionInventoryFile(document()); },
                                                       std::move(credentials), true);
        waitUntilIdle(*store);
        EXPECT_TRUE(store->isLoaded());
        return store;
    }

private:
    testsupport::TemporaryFolder temporary_;
};

// Every problem the store shows, in order, including those a later one replaced.
class ProblemLog {
public:
    explicit ProblemLog(ConnectionStore& store) {
        QObject::connect(&store, &ConnectionStore::problemChanged, &context_,
                         [this, &store] { shown.push_back(store.problem().toStdString()); });
    }
    std::vector<std::string> shown;

private:
    QObject context_;
};

}  // namespace storetest
