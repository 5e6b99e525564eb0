#pragma once

#include <QNetworkReply>
#include <QPointer>
#include <QString>

#include <functional>
#include <variant>

#include "UpdateConfiguration.h"
#include "UpdateFeed.h"

class QNetworkAccessManager;


// Reads the update feed: one GET of the configured address, never more than
// maximumFeedBytes, parsed and checked into an UpdateFeed. Main thread only; the network manager
// must outlive it. Destroying it abandons a fetch in progress without calling back.
class FeedFetcher {
public:
    using Result = std::variant<UpdateFeed, QString>;  // The feed, or a plain text of why not.
    using Completion = std::function<void(Result)>;

    FeedFetcher(QNetworkAccessManager& network, const UpdateConfiguration& configuration);
    ~FeedFetcher();
    FeedFetcher(const FeedFetcher&) = delete;
    FeedFetcher& operator=(const FeedFetcher&) = delete;

    bool isFetching() const { return reply_ != nullptr; }
    // Starts a fetch; `completion` is called once, later, from the event loop.
    void fetch(Completion completion);
    void cancel();

private:
    void receive();
    void finish();
    void complete(Result result);

    QNetworkAccessManager& network_;
    const UpdateConfiguration& configuration_;
    QPointer<QNetworkReply> reply_;
    QByteArray document_;
    Completion completion_;
};
