#pragma once

// Stores for the window tests: a real connections file in a temporary folder, and secrets in memory
// with a switch that makes one kind of item unreadable, as a locked keyring's would be.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <atomic>
#include <ostream>
#include <stdexcept>

#include "Credentials/InMemoryCredentialStore.h"
#include "StoreTestSupport.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace apptest {

class FlakyCredentialStore final : public CredentialStore {
public:
    std::atomic<bool> passwordUnreadable = false;

    std::optional<std::string> password(const UUID& id) const override {
        if (passwordUnreadable) throw std::runtime_error("locked");
        return memory.password(id);
    }
    void setPassword(const std::optional<std::string>& value, const UUID& id) override { memory.setPassword(value, id); }
    std::optional<std::string> username(const UUID& id) const override { return memory.username(id); }
    void setUsername(const std::optional<std::string>& value, const UUID& id) override { memory.setUsername(value, id); }
    std::optional<std::string> sshPassword(const UUID& id) const override { return memory.sshPassword(id); }
    void setSSHPassword(const std::optional<std::string>& value, const UUID& id) override {
        memory.setSSHPassword(value, id);
    }

    InMemoryCredentialStore memory;
};

// A folder with these connections saved, a store over it that has loaded them, and its secrets.
struct Fixture {
    explicit Fixture(const std::vector<StoredConnection>& saved = {}) {
        folder.write(saved);
        store = folder.loadedStore(credentials);
    }
    storetest::StoreFolder folder;
    std::shared_ptr<FlakyCredentialStore> credentials = std::make_shared<FlakyCredentialStore>();
    std::unique_ptr<ConnectionStore> store;
};

// The one visible top-level widget of this type, waiting for it to appear.
template <class T>
T* waitForWindow() {
    T* found = nullptr;
    QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* typed = qobject_cast<T*>(widget); typed && typed->isVisible()) found = typed;
            return found != nullptr;
        },
        5000);
    return found;
}

}  // namespace apptest
