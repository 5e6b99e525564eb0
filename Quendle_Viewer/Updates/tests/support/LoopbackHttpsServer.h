#pragma once

#include <QByteArray>
#include <QHash>
#include <QSslServer>
#include <QString>
#include <QUrl>

#include <optional>

#include "support/QtCertificateAuthority.h"

// A minimal HTTPS/1.1 server on 127.0.0.1 for the updater's tests: one answer per path, one
// request per connection, runs on the test's event loop.
class LoopbackHttpsServer {
public:
    struct Response {
        QByteArray body;
        int status = 200;
        // Sent as Content-Length instead of the body's size; with a larger number the connection
        // closes after the body, as a transfer cut off in the middle. A negative one sends no
        // length: the body ends when the connection does.
        std::optional<qint64> announcedLength;
    };

    explicit LoopbackHttpsServer(const testsupport::QtCertificateAuthority& authority);

    QUrl url(const QString& path) const;
    void serve(const QString& path, Response response) { responses_[path] = std::move(response); }
    int requestsFor(const QString& path) const { return requests_.value(path); }
    void close() { server_.close(); }

private:
    void accept();
    void answer(QSslSocket* socket);

    QSslServer server_;
    QHash<QString, Response> responses_;
    QHash<QString, int> requests_;
};
