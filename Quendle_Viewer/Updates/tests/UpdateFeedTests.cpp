#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include "UpdateFeed.h"
#include "support/QtPrinting.h"

namespace {

constexpr qint64 cap = 1000;

QJsonObject goodFeed() {
    return QJsonObject{{"version", "1.3.0"},
                       {"url", "https://updates.example.org/quendle-viewer_1.3.0_amd64.deb"},
                       {"size", 900},
                       {"sha256", QString(64, u'a')},
                       {"signature", QString::fromLatin1(QByteArray(64, '\x07').toBase64())},
                       {"notes", "Faster Tight decoding."}};
}

std::variant<UpdateFeed, QString> parse(const QJsonObject& object) {
    return UpdateFeed::parse(QJsonDocument(object).toJson(), cap);
}

TEST(UpdateFeed, ReadsEveryField) {
    const auto result = parse(goodFeed());
    ASSERT_TRUE(std::holds_alternative<UpdateFeed>(result)) << std::get<QString>(result).toStdString();
    const UpdateFeed& feed = std::get<UpdateFeed>(result);
    EXPECT_EQ(feed.version.toString(), "1.3.0");
    EXPECT_EQ(feed.packageUrl.host(), "updates.example.org");
    EXPECT_EQ(feed.packageSize, 900);
    EXPECT_EQ(feed.sha256, QByteArray(32, '\xaa'));
    EXPECT_EQ(feed.signature, QByteArray(64, '\x07'));
    EXPECT_EQ(feed.notes, "Faster Tight decoding.");
}

TEST(UpdateFeed, AMissingOrEmptySignatureIsReadAsUnsigned) {
    QJsonObject missing = goodFeed();
    missing.remove("signature");
    QJsonObject empty = goodFeed();
    empty["signature"] = "";
    for (const QJsonObject& object : {missing, empty}) {
        const auto result = parse(object);
        ASSERT_TRUE(std::holds_alternative<UpdateFeed>(result));
        EXPECT_FALSE(std::get<UpdateFeed>(result).isSigned());
    }
}

struct Broken {
    const char* name;
    const char* field;
    QJsonValue value;  // Undefined removes the field.
    const char* detail;
};

class UpdateFeedRefuses : public testing::TestWithParam<Broken> {};

TEST_P(UpdateFeedRefuses, NamesWhatIsWrong) {
    QJsonObject object = goodFeed();
    if (GetParam().value.isUndefined()) {
        object.remove(QString::fromLatin1(GetParam().field));
    } else {
        object[QString::fromLatin1(GetParam().field)] = GetParam().value;
    }
    const auto result = parse(object);
    ASSERT_TRUE(std::holds_alternative<QString>(result));
    EXPECT_EQ(std::get<QString>(result), QString::fromUtf8(GetParam().detail));
}

INSTANTIATE_TEST_SUITE_P(
    Fields, UpdateFeedRefuses,
    testing::Values(
        Broken{"noVersion", "version", QJsonValue::Undefined, "the version is missing"},
        Broken{"numericVersion", "version", 2, "the version is missing"},
        Broken{"wordVersion", "version", "latest", "the version isn’t a version number"},
        Broken{"plainHttp", "url", "http://updates.example.org/p.deb", "the package address isn’t an HTTPS address"},
        Broken{"fileUrl", "url", "file:///tmp/p.deb", "the package address isn’t an HTTPS address"},
        Broken{"noUrl", "url", QJsonValue::Undefined, "the package address is missing"},
        Broken{"zeroSize", "size", 0, "the package size is missing or out of range"},
        Broken{"fractionalSize", "size", 10.5, "the package size is missing or out of range"},
        Broken{"sizeOverCap", "size", cap + 1, "the package size is missing or out of range"},
        Broken{"sizeAsText", "size", "900", "the package size is missing or out of range"},
        Broken{"shortHash", "sha256", QString(63, u'a'), "the package checksum isn’t 64 hexadecimal digits"},
        Broken{"hashNotHex", "sha256", QString(64, u'g'), "the package checksum isn’t 64 hexadecimal digits"},
        Broken{"signatureNotBase64", "signature", "!!!", "the signature isn’t base64 of 64 bytes"},
        Broken{"shortSignature", "signature", QString::fromLatin1(QByteArray(63, 'x').toBase64()),
               "the signature isn’t base64 of 64 bytes"},
        Broken{"notesNotText", "notes", QJsonArray(), "the release notes aren’t text"}),
    [](const testing::TestParamInfo<Broken>& param) { return param.param.name; });

TEST(UpdateFeed, RefusesADocumentThatIsNotAnObject) {
    for (const QByteArray& document : {QByteArray("[1, 2]"), QByteArray("{\"version\": "), QByteArray()}) {
        const auto result = UpdateFeed::parse(document, cap);
        ASSERT_TRUE(std::holds_alternative<QString>(result));
        EXPECT_EQ(std::get<QString>(result), QStringLiteral("it isn’t a JSON object"));
    }
}

}  // namespace
