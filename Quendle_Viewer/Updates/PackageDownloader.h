#pragma once

#include <QFile>
#include <QNetworkReply>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

#include "UpdateConfiguration.h"

class QNetworkAccessManager;


// Downloads one package into a file, stopping as soon as more arrives than the feed announced.
// Whatever ends the download other than success deletes the file, so a failure leaves nothing
// behind. Main thread only; the network manager and the configuration must outlive it.
// Destroying it abandons a download in progress, deleting its file, without calling back.
class PackageDownloader {
public:
    using Progress = std::function<void(qint64 received, qint64 total)>;
    // Nothing on success (the file is complete and closed), else a plain text.
    using Completion = std::function<void(std::optional<QString> failure)>;

    PackageDownloader(QNetworkAccessManager& network, const UpdateConfiguration& configuration);
    ~PackageDownloader();
    PackageDownloader(const PackageDownloader&) = delete;
    PackageDownloader& operator=(const PackageDownloader&) = delete;

    bool isDownloading() const { return reply_ != nullptr; }
    void download(const QUrl& url, qint64 expectedSize, const QString& path, Progress progress,
                  Completion completion);
    void cancel();

private:
    void checkAnnouncedLength();
    void receive();
    void finish();
    void fail(const QString& text);

    QNetworkAccessManager& network_;
    const UpdateConfiguration& configuration_;
    QPointer<QNetworkReply> reply_;
    QFile file_;
    qint64 expectedSize_ = 0;
    qint64 received_ = 0;
    Progress progress_;
    Completion completion_;
};
