#pragma once

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <optional>

#include "FeedFetcher.h"
#include "PackageDownloader.h"
#include "PackageVerifier.h"
#include "UpdateConfiguration.h"
#include "UpdateFeed.h"
#include "UpdateSettings.h"

// The application's updater: checks the feed when asked and, if the user leaves it on, on its
// own at most once a day (the first time some seconds after start, never during it); offers only
// a strictly newer, signed version; downloads and verifies the package on request; and hands a
// verified package to the desktop. It never runs a package itself.
//
// Lives on the main thread as long as the application. Everything it reports is in its
// properties, so a window shows them and decides nothing.
class Updater : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool checksAutomatically READ checksAutomatically WRITE setChecksAutomatically NOTIFY
                   checksAutomaticallyChanged)
    // Invalid when the updater never completed a check: the window shows “Never”.
    Q_PROPERTY(QDateTime lastCheckDate READ lastCheckDate NOTIFY lastCheckDateChanged)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY stateChanged)
    Q_PROPERTY(QString failureText READ failureText NOTIFY stateChanged)
    Q_PROPERTY(QString availableVersion READ availableVersion NOTIFY stateChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY stateChanged)
    Q_PROPERTY(QString packagePath READ packagePath NOTIFY stateChanged)
    Q_PROPERTY(QString updateHost READ updateHost CONSTANT)
    Q_PROPERTY(bool isConfigured READ isConfigured CONSTANT)

public:
    enum class State {
        idle,             // Nothing checked since start.
        checking,
        upToDate,
        updateAvailable,  // availableVersion and releaseNotes say what.
        downloading,      // downloadProgress reports.
        verifying,
        ready,            // packagePath is a verified package.
        failed,           // failureText says why; nothing was installed or changed.
    };
    Q_ENUM(State)

    explicit Updater(UpdateConfiguration configuration = UpdateConfiguration::builtIn(), QObject* parent = nullptr);
    ~Updater() override;

    bool checksAutomatically() const { return checksAutomatically_; }
    // Setting the current value announces nothing; a new value is announced, then stored.
    void setChecksAutomatically(bool value);
    QDateTime lastCheckDate() const { return lastCheckDate_; }

    State state() const { return state_; }
    QString statusText() const;
    QString failureText() const { return failureText_; }
    QString availableVersion() const;
    QString releaseNotes() const;
    QString packagePath() const { return packagePath_; }
    QString updateHost() const { return configuration_.updateHost(); }
    bool isConfigured() const { return configured_; }

public slots:
    // A check the user asked for. Ignored while a check, download or verification is running.
    void checkNow();
    // Downloads and verifies the offered version; only when one is offered.
    void downloadUpdate();
    // Stops a download or verification, deleting what was downloaded.
    void cancel();
    // Opens the verified package with the desktop's handler for it (its software installer),
    // as a separate program given the path as its one argument. False when there is none.
    bool handOverPackage();

signals:
    void checksAutomaticallyChanged(bool checksAutomatically);
    void lastCheckDateChanged(const QDateTime& lastCheckDate);
    void stateChanged(Updater::State state);
    void downloadProgress(qint64 received, qint64 total);

private:
    bool isBusy() const;
    void startCheck();
    void finishCheck(FeedFetcher::Result result);
    void finishDownload(const std::optional<QString>& failure);
    void finishVerification(PackageVerifier::Verdict verdict);
    void fail(const QString& text);
    void setState(State state);
    void runAutomaticCheck();
    void scheduleAutomaticCheck(std::chrono::milliseconds earliest);
    QString downloadDirectory() const;
    QString packageFileName() const;
    void removePartialPackage();

    const UpdateConfiguration configuration_;
    const bool configured_;
    UpdateSettings settings_;
    bool checksAutomatically_;
    QDateTime lastCheckDate_;
    QDateTime lastAutomaticAttempt_;

    State state_ = State::idle;
    QString failureText_;
    std::optional<UpdateFeed> offered_;
    QString partialPath_;
    QString packagePath_;

    QNetworkAccessManager network_;
    FeedFetcher fetcher_;
    PackageDownloader downloader_;
    PackageVerifier verifier_;
    QTimer automaticTimer_;
};
