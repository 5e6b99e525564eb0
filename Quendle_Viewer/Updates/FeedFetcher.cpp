#include "FeedFetcher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include "UpdateRequest.h"
#include "UpdateTexts.h"

FeedFetcher::FeedFetcher(QNetworkAccessManager& network, const UpdateConfiguration& configuration)
    : network_(network), configuration_(configuration) {}

FeedFetcher::~FeedFetcher() { cancel(); }

void FeedFetcher::fetch(Completion completion) {
    cancel();
    document_.clear();
    completion_ = std::move(completion);
    reply_ = network_.get(UpdateRequest::make(configuration_.feedUrl, configuration_));
    // Qt keeps no more than this before we take it, so the cap holds for its buffer too.
    reply_->setReadBufferSize(configuration_.maximumFeedBytes + 1);
    QObject::connect(reply_, &QNetworkReply::readyRead, reply_, [this] { receive(); });
    QObject::connect(reply_, &QNetworkReply::finished, reply_, [this] { finish(); });
}

void FeedFetcher::cancel() {
    if (!reply_) return;
    QNetworkReply* reply = reply_;
    reply_ = nullptr;
    reply->disconnect();
    reply->abort();
    reply->deleteLater();
    completion_ = nullptr;
}

void FeedFetcher::receive() {
    document_ += reply_->readAll();
    if (document_.size() > configuration_.maximumFeedBytes)
        complete(UpdateTexts::feedTooLarge(configuration_.updateHost()));
}

void FeedFetcher::finish() {
    if (auto failure = UpdateRequest::failureText(*reply_, UpdateRequest::Stage::feed)) {
        complete(*failure);
        return;
    }
    document_ += reply_->readAll();
    if (document_.size() > configuration_.maximumFeedBytes) {
        complete(UpdateTexts::feedTooLarge(configuration_.updateHost()));
        return;
    }
    auto parsed = UpdateFeed::parse(document_, configuration_.maximumPackageBytes);
    if (auto* problem = std::get_if<QString>(&parsed)) {
        complete(UpdateTexts::feedUnreadable(configuration_.updateHost(), *problem));
        return;
    }
    complete(std::get<UpdateFeed>(std::move(parsed)));
}

void FeedFetcher::complete(Result result) {
    Completion completion = std::move(completion_);
    cancel();  // Also drops the reply after a cap was hit mid-transfer.
    document_.clear();
    if (completion) completion(std::move(result));
}
