// quendle-session-window: shows one session window, for a saved connection named by its name or id
// (from the user's connections.json and keyring), or for an address given as host::port (or
// host:display) as an unsaved connection. For trying the window before the main window exists.
#include <QApplication>
#include <QCommandLineParser>
#include <QThread>

#include <cstdio>
#include <memory>
#include <optional>

#include "Clipboard/VNCClipboard.h"
#include "ConnectionStore.h"
#include "MainThread.h"
#include "SessionView.h"
#include "Support/VNCMainQueue.h"
#include "VNCQtClipboard.h"
#include "VNCQtMainQueue.h"

namespace {

// "host::port", or "host:display" for port 5900 + display; none when it is neither.
std::optional<StoredConnection> addressConnection(const QString& text) {
    QString host;
    int port = -1;
    bool ok = false;
    if (const int split = text.lastIndexOf(QStringLiteral("::")); split > 0) {
        host = text.left(split);
        port = text.mid(split + 2).toInt(&ok);
    } else if (const int colon = text.lastIndexOf(u':'); colon > 0 && text.count(u':') == 1) {
        host = text.left(colon);
        port = 5900 + text.mid(colon + 1).toInt(&ok);
    }
    if (!ok || port <= 0 || port > 65535) return std::nullopt;
    return StoredConnection(UUID::make(), text.toStdString(), ConnectionRoute::direct(host.toStdString(), uint16_t(port)),
                            false, true, true);
}

std::optional<StoredConnection> savedConnection(const ConnectionStore& store, const QString& nameOrId) {
    const auto id = UUID::fromString(nameOrId.toStdString());
    for (const StoredConnection& connection : store.connections())
        if ((id && connection.id() == *id) || QString::fromStdString(connection.name) == nameOrId) return connection;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("quendle-session-window"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Shows one session window for a saved connection, or for host::port as an unsaved one."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("connection"), QStringLiteral("a saved connection's name or id, or host::port"));
    parser.process(application);
    if (parser.positionalArguments().size() != 1) parser.showHelp(2);
    const QString wanted = parser.positionalArguments().front();

    VNCClipboard::setGeneral(std::make_shared<VNCQtClipboard>());
    VNCMainQueue::setMain(std::make_shared<VNCQtMainQueue>());
    int status = 0;
    {
        ConnectionStore store;
        std::unique_ptr<SessionView> window;
        const auto open = [&] {
            if (window || !store.isLoaded()) return;
            auto connection = savedConnection(store, wanted);
            if (!connection) connection = addressConnection(wanted);
            if (!connection) {
                std::fprintf(stderr, "quendle-session-window: no saved connection is called %s, and it is no host::port\n",
                             qPrintable(wanted));
                if (!store.problem().isEmpty()) std::fprintf(stderr, "%s\n", qPrintable(store.problem()));
                QApplication::exit(1);
                return;
            }
            window = std::make_unique<SessionView>(*connection, &store);
            window->resize(1024, 768);
            window->show();
        };
        QObject::connect(&store, &ConnectionStore::loadedChanged, &application, open);
        open();
        status = QApplication::exec();
        window.reset();
    }
    // Keyring reads and routes still running own what they use; let them finish before the statics go.
    while (MainThread::activeBackgroundThreads() > 0) QThread::msleep(10);
    VNCMainQueue::setMain(nullptr);
    VNCClipboard::setGeneral(nullptr);
    return status;
}
