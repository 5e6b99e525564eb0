#include "PackageDownloader.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "UpdateRequest.h"
#include "UpdateTexts.h"

namespace {

constexpr qint64 readBufferBytes = 1024 * 1024;

}  // namespace

PackageDownloader::PackageDownloader(QNetworkAccessManager& network, const UpdateConfiguration& configuration)
    : network_(network), configuration_(configuration) {}

PackageDownloader::~PackageDownloader() { cancel(); }

void PackageDownloader::download(const QUrl& url, qint64 expectedSize, const QString& path, Progress progress,
                                 Completion completion) {
    cancel();
    expectedSize_ = expectedSize;
    received_ = 0;
    progress_ = std::move(progress);
    completion_ = std::move(completion);

    // A file left by an earlier run that was killed mid-download is replaced, never appended to.
    QFile::remove(path);
    file_.setFileName(path);
    if (!file_.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        const QString text = UpdateTexts::couldNotSave(QFileInfo(path).absolutePath(), file_.errorString());
        Completion done = std::move(completion_);
        progress_ = nullptr;
        done(text);
        return;
    }

    reply_ = network_.get(UpdateRequest::make(url, configuration_));
    reply_->setReadBufferSize(readBufferBytes);
    QObject::connect(reply_, &QNetworkReply::metaDataChanged, reply_, [this] { checkAnnouncedLength(); });
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { receive(); });
    QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] { finish(); });
}

void PackageDownloader::cancel() {
    if (QNetworkReply* reply = reply_) {
        reply_ = nullptr;
        reply->disconnect();
        reply->abort();
        reply->deleteLater();
    }
    if (file_.isOpen()) {
        file_.close();
        file_.remove();
    }
    progress_ = nullptr;
    completion_ = nullptr;
}

void PackageDownloader::checkAnnouncedLength() {
    // A redirect's own headers come through here too; only the final answer's length counts.
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) return;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > expectedSize_) fail(UpdateTexts::wrongSize());
}

void PackageDownloader::receive() {
    if (reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) return;
    const QByteArray chunk = reply_->readAll();
    received_ += chunk.size();
    if (received_ > expectedSize_) {
        fail(UpdateTexts::wrongSize());
        return;
    }
    if (file_.write(chunk) != chunk.size()) {
        fail(UpdateTexts::couldNotSave(QFileInfo(file_).absolutePath(), file_.errorString()));
        return;
    }
    if (progress_) progress_(received_, expectedSize_);
}

void PackageDownloader::finish() {
    // The connection closed before the server's own announced length: a cut-off transfer.
    if (reply_->error() == QNetworkReply::RemoteHostClosedError && received_ < expectedSize_) {
        fail(UpdateTexts::downloadIncomplete());
        return;
    }
    if (auto failure = UpdateRequest::failureText(*reply_, UpdateRequest::Stage::package)) {
        fail(*failure);
        return;
    }
    receive();
    if (!reply_) return;  // receive() failed and cleaned up.
    // The server finished its answer, and it was shorter than the feed said.
    if (received_ < expectedSize_) {
        fail(UpdateTexts::wrongSize());
        return;
    }
    if (!file_.flush()) {
        fail(UpdateTexts::couldNotSave(QFileInfo(file_).absolutePath(), file_.errorString()));
        return;
    }
    file_.close();
    Completion done = std::move(completion_);
    cancel();
    done(std::nullopt);
}

void PackageDownloader::fail(const QString& text) {
    Completion done = std::move(completion_);
    cancel();
    if (done) done(text);
}
