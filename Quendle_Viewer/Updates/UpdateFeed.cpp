#include "UpdateFeed.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

#include <cmath>

namespace {

constexpr qsizetype sha256Bytes = 32;
constexpr qsizetype ed25519SignatureBytes = 64;
constexpr qsizetype maximumVersionLength = 40;

QString unreadable(const char16_t* detail) { return QString::fromUtf16(detail); }

bool isLowerOrUpperHex(const QString& text) {
    for (QChar c : text) {
        const bool digit = c >= u'0' && c <= u'9';
        const bool letter = (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (!digit && !letter) return false;
    }
    return true;
}

}  // namespace

std::variant<UpdateFeed, QString> UpdateFeed::parse(const QByteArray& document,
                                                     qint64 maximumPackageBytes) {
    QJsonParseError error{};
    const QJsonDocument json = QJsonDocument::fromJson(document, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        return unreadable(u"it isn’t a JSON object");
    const QJsonObject object = json.object();

    const QJsonValue versionValue = object.value(u"version");
    if (!versionValue.isString()) return unreadable(u"the version is missing");
    const QString versionText = versionValue.toString();
    const auto version = versionText.size() <= maximumVersionLength ? SoftwareVersion::parse(versionText)
                                                                    : std::nullopt;
    if (!version) return unreadable(u"the version isn’t a version number");

    const QJsonValue urlValue = object.value(u"url");
    if (!urlValue.isString()) return unreadable(u"the package address is missing");
    const QUrl packageUrl(urlValue.toString(), QUrl::StrictMode);
    if (!packageUrl.isValid() || packageUrl.scheme() != u"https" || packageUrl.host().isEmpty())
        return unreadable(u"the package address isn’t an HTTPS address");

    const QJsonValue sizeValue = object.value(u"size");
    const double size = sizeValue.toDouble(-1);
    if (!sizeValue.isDouble() || size < 1 || std::floor(size) != size ||
        size > static_cast<double>(maximumPackageBytes))
        return unreadable(u"the package size is missing or out of range");

    const QJsonValue hashValue = object.value(u"sha256");
    const QString hashText = hashValue.toString();
    if (!hashValue.isString() || hashText.size() != sha256Bytes * 2 || !isLowerOrUpperHex(hashText))
        return unreadable(u"the package checksum isn’t 64 hexadecimal digits");

    // An empty signature is as unsigned as a missing one.
    const QJsonValue signatureValue = object.value(u"signature");
    QByteArray signature;
    if (!signatureValue.isUndefined() && !signatureValue.isNull() &&
        !(signatureValue.isString() && signatureValue.toString().isEmpty())) {
        const auto decoded = QByteArray::fromBase64Encoding(signatureValue.toString().toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
        if (!signatureValue.isString() || !decoded || decoded.decoded.size() != ed25519SignatureBytes)
            return unreadable(u"the signature isn’t base64 of 64 bytes");
        signature = decoded.decoded;
    }

    const QJsonValue notesValue = object.value(u"notes");
    if (!notesValue.isUndefined() && !notesValue.isString())
        return unreadable(u"the release notes aren’t text");

    return UpdateFeed{*version,
                      packageUrl,
                      static_cast<qint64>(size),
                      QByteArray::fromHex(hashText.toLatin1()),
                      signature,
                      notesValue.toString()};
}
