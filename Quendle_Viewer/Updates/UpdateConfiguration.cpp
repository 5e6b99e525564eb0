#include "UpdateConfiguration.h"

#include "UpdateBuildOptions.h"

namespace {

constexpr qsizetype ed25519PublicKeyBytes = 32;

}  // namespace

UpdateConfiguration UpdateConfiguration::builtIn() {
    UpdateConfiguration configuration;
    const QString feed = QStringLiteral(QUENDLE_UPDATE_FEED_URL).trimmed();
    if (!feed.isEmpty()) configuration.feedUrl = QUrl(feed, QUrl::StrictMode);
    configuration.publicKey = QByteArray::fromBase64(QByteArrayLiteral(QUENDLE_UPDATE_PUBLIC_KEY),
                                                     QByteArray::AbortOnBase64DecodingErrors);
    configuration.currentVersion = QStringLiteral(QUENDLE_APPLICATION_VERSION);
    return configuration;
}

bool UpdateConfiguration::isComplete() const {
    return feedUrl.isValid() && feedUrl.scheme() == u"https" && !feedUrl.host().isEmpty() &&
           publicKey.size() == ed25519PublicKeyBytes;
}
