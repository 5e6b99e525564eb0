#pragma once

#include <QNetworkRequest>
#include <QString>

#include <optional>

#include "UpdateConfiguration.h"

class QNetworkReply;

// The one way the updater asks for anything: HTTPS with the peer's certificate verified against
// the system's trust store (plus the configuration's extra authorities), no downgrade on
// redirects, and the bytes exactly as stored on the server.
namespace UpdateRequest {

enum class Stage { feed, package };

QNetworkRequest make(const QUrl& url, const UpdateConfiguration& configuration);

// The plain text for a reply that ended with an error, or with an HTTP status other than 200.
// Nothing for a reply that succeeded.
std::optional<QString> failureText(const QNetworkReply& reply, Stage stage);

}  // namespace UpdateRequest
