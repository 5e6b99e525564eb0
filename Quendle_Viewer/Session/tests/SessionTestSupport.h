#pragma once

// What the session window's tests share: a store over a temporary folder, waits, a scripted server
// that asks for a user name, and screenshots of every state.

#include <gtest/gtest.h>

#include <QDir>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>

#include "Credentials/CredentialStore.h"
#include "SessionModel.h"
#include "StoreTestSupport.h"
#include "support/Loopback.h"

namespace sessiontest {

constexpr int serverWait = 30000;

// Where screenshots go: $QUENDLE_SCREENSHOTS, else a folder in the build tree. Names carry the
// scale, so runs at 100 % and 200 % can share the folder.
inline QString screenshotPath(const QString& name) {
    QString folder = qEnvironmentVariable("QUENDLE_SCREENSHOTS");
    if (folder.isEmpty()) folder = QStringLiteral(SESSION_SCREENSHOTS);
    QDir().mkpath(folder);
    const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
    return QDir(folder).filePath(QStringLiteral("%1@%2x.png").arg(name, scale));
}

inline void screenshot(QWidget* widget, const QString& name) {
    QTest::qWait(50);  // let queued repaints land
    EXPECT_TRUE(widget->grab().save(screenshotPath(name))) << name.toStdString();
}

// A store over a temporary folder with the given credentials, its first load done.
struct World {
    explicit World(std::shared_ptr<CredentialStore> keyring) : credentials(std::move(keyring)) {}
    storetest::StoreFolder folder;
    std::shared_ptr<CredentialStore> credentials;
    std::unique_ptr<ConnectionStore> store = folder.loadedStore(credentials);

    StoredConnection saved(ConnectionRoute route, std::optional<std::string> password = {},
                           std::optional<std::string> username = {}, bool expectsUsername = false,
                           bool scalesToFit = true) {
        StoredConnection connection(UUID::make(), "Studio Mac", std::move(route), expectsUsername, scalesToFit, false);
        ConnectionStore::Secrets secrets;
        if (password) secrets.password = ConnectionStore::Secrets::Change::replace(password);
        if (username) secrets.username = ConnectionStore::Secrets::Change::replace(username);
        store->save(connection, secrets);
        storetest::waitUntilIdle(*store);
        return connection;
    }
};

inline bool waitForPhase(const SessionModel& session, SessionPhase::Kind kind, int limit = serverWait) {
    return QTest::qWaitFor([&] { return session.phase().is(kind); }, limit);
}

// A server that offers MS-Logon II only and, once the client has chosen it, sends its key
// agreement and waits: the client asks for a user name and a password.
inline std::unique_ptr<testsupport::LoopbackServer> msLogonServer() {
    using namespace testsupport;
    return std::make_unique<LoopbackServer>([](Peer& peer) {
        peer.send("RFB 003.008\n");
        peer.receive(12);
        peer.send(std::vector<uint8_t>{1, 113});
        peer.receive(1);
        peer.send(be32(0) + be32(5) + be32(0) + be32(4294967291u) + be32(0) + be32(12345));
        peer.receiveUntilClosed();
    });
}

}  // namespace sessiontest
