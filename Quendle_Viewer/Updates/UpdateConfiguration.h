#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <chrono>

// Everything the updater needs to know about where updates come from and how they are checked.
// builtIn() gives the values compiled into this build; tests build their own to point at a
// loopback server and a key and certificate authority made at run time.
struct UpdateConfiguration {
    // The HTTPS address of the feed; empty when this build does not update itself.
    QUrl feedUrl;
    // The 32 raw bytes of the Ed25519 key every package must be signed with.
    QByteArray publicKey;
    // The version of the running application; only strictly newer versions are offered.
    QString currentVersion;

    // Trusted in addition to the system's store, never instead of it. Only tests set it.
    QList<QSslCertificate> extraCaCertificates;

    // Where packages are downloaded to; empty means the application's cache folder.
    QString downloadDirectory;
    // The settings file; empty means the application's own QSettings.
    QString settingsFile;
    // What a verified package is handed to.
    QString desktopOpener = QStringLiteral("xdg-open");

    qint64 maximumFeedBytes = 64 * 1024;
    qint64 maximumPackageBytes = 512LL * 1024 * 1024;

    // The first automatic check waits this long after start so that it never competes with
    // opening the window; later ones follow the last check by a day.
    std::chrono::milliseconds firstAutomaticCheckDelay = std::chrono::seconds(20);

    static UpdateConfiguration builtIn();

    // Whether a feed and a usable key were given; without both nothing is ever checked.
    bool isComplete() const;
    // The server's host name, for the settings window's footer.
    QString updateHost() const { return feedUrl.host(); }
};
