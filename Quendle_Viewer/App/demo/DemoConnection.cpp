// quendle-demo-connection HOST PORT: makes sure the user's saved connections hold a direct connection
// named "Demo" to HOST:PORT, through the application's own store — so a damaged or newer
// connections.json is left as the store always leaves it, and nothing else in the list changes.
// Used by scripts/demo.sh; not installed.

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <string>

#include "ConnectionEditorModel.h"
#include "ConnectionStore.h"

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const auto port = arguments.size() == 3 ? ConnectionEditorModel::port(arguments[2]) : std::nullopt;
    if (!port) {
        std::fprintf(stderr, "usage: quendle-demo-connection HOST PORT\n");
        return 2;
    }
    const std::string host = arguments[1].toStdString();
    ConnectionStore store;
    int status = 0;
    auto finish = [&] {
        if (!store.problem().isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(store.problem()));
            status = 1;
        }
        QCoreApplication::quit();
    };
    auto whenIdle = [&](auto then) {
        auto* poll = new QTimer(&application);
        QObject::connect(poll, &QTimer::timeout, [&store, poll, then] {
            if (store.isBusy() || !store.isLoaded()) return;
            poll->deleteLater();
            then();
        });
        poll->start(20);
    };
    whenIdle([&] {
        if (!store.problem().isEmpty() || !store.file()) return finish();
        const ConnectionRoute route = ConnectionRoute::direct(host, *port);
        std::optional<StoredConnection> demo;
        for (const auto& connection : store.connections())
            if (connection.name == "Demo") demo = connection;
        if (demo && demo->route == route) return finish();
        StoredConnection wanted = demo ? *demo : ConnectionEditorModel::newConnection();
        wanted.name = "Demo";
        wanted.route = route;
        store.save(wanted, ConnectionStore::Secrets());
        whenIdle(finish);
    });
    QCoreApplication::exec();
    return status;
}
