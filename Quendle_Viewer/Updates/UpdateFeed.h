#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <variant>

#include "SoftwareVersion.h"

// What the update server says about the latest release, read from its JSON document:
//
//   { "version": "0.2.0", "url": "https://…/quendle-viewer_0.2.0_amd64.deb", "size": 1234567,
//     "sha256": "<64 hex digits>", "signature": "<base64 of the 64-byte Ed25519 signature>",
//     "notes": "What changed." }
//
// Every field is checked here, so later steps only deal with well-formed values; the caller
// bounds the document's size before it gets here. A missing or empty signature is read as
// unsigned rather than as a broken document, so that the updater can say so — and refuse it.
struct UpdateFeed {
    SoftwareVersion version;
    QUrl packageUrl;
    qint64 packageSize;
    QByteArray sha256;     // 32 raw bytes.
    QByteArray signature;  // 64 raw bytes, or empty when unsigned.
    QString notes;

    bool isSigned() const { return !signature.isEmpty(); }

    // The feed, or why not: lower case, made to follow a sentence's colon.
    static std::variant<UpdateFeed, QString> parse(const QByteArray& document, qint64 maximumPackageBytes);
};
