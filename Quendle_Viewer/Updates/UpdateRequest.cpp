#include "UpdateRequest.h"

#include <QNetworkReply>
#include <QSslConfiguration>

#include "UpdateTexts.h"

namespace UpdateRequest {

namespace {

constexpr int maximumRedirects = 5;
constexpr int silenceTimeoutMilliseconds = 30'000;

}  // namespace

QNetworkRequest make(const QUrl& url, const UpdateConfiguration& configuration) {
    QNetworkRequest request(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!configuration.extraCaCertificates.isEmpty()) tls.addCaCertificates(configuration.extraCaCertificates);
    request.setSslConfiguration(tls);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
    request.setTransferTimeout(silenceTimeoutMilliseconds);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // Naming the encoding ourselves keeps Qt from decompressing: the signed bytes are the bytes sent.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Quendle Viewer/%1").arg(configuration.currentVersion));
    return request;
}

std::optional<QString> failureText(const QNetworkReply& reply, Stage stage) {
    const QString host = reply.request().url().host();
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    switch (reply.error()) {
    case QNetworkReply::NoError:
        if (!status.isValid() || status.toInt() == 200) return std::nullopt;
        return UpdateTexts::serverError(host, status.toInt());
    case QNetworkReply::SslHandshakeFailedError:
        return UpdateTexts::notSecure(host);
    case QNetworkReply::InsecureRedirectError:
        return UpdateTexts::insecureRedirect(host);
    default:
        break;
    }
    // An HTTP error status arrives as a protocol error of Qt's; the status says more.
    if (status.isValid() && status.toInt() != 200) return UpdateTexts::serverError(host, status.toInt());
    // The updater's own cancels disconnect first, so a cancel seen here is the transfer timeout.
    const bool silent =
        reply.error() == QNetworkReply::OperationCanceledError || reply.error() == QNetworkReply::TimeoutError;
    const QString detail = silent ? QStringLiteral("it stopped answering") : reply.errorString();
    return stage == Stage::feed ? UpdateTexts::serverUnreachable(host, detail)
                                : UpdateTexts::downloadFailed(host, detail);
}

}  // namespace UpdateRequest
