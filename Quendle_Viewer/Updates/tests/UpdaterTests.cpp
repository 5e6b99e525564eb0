#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include "SoftwareVersion.h"
#include "UpdateTexts.h"
#include "Updater.h"
#include "support/Ed25519TestKey.h"
#include "support/LoopbackHttpsServer.h"
#include "support/QtPrinting.h"
#include "support/QtCertificateAuthority.h"

namespace {

using namespace std::chrono_literals;

constexpr int patienceMilliseconds = 20'000;
const QString feedPath = QStringLiteral("/feed.json");
const QString packagePath = QStringLiteral("/quendle-viewer_1.3.0_amd64.deb");

// Made once: making keys is the slow part, and nothing a test does changes them.
const testsupport::QtCertificateAuthority& authority() {
    static const auto made = testsupport::QtCertificateAuthority::create("Quendle Test Authority");
    return made;
}

const Ed25519TestKey& signingKey() {
    static const Ed25519TestKey made;
    return made;
}

QByteArray packageBytes() {
    QByteArray bytes;
    for (int i = 0; i < 300'000; ++i) bytes += static_cast<char>((i * 131) ^ (i >> 7));
    return bytes;
}

class UpdaterTest : public testing::Test {
public:  // The tables of cases arrange through it.
    UpdaterTest() : server(authority()) {
        configuration.feedUrl = server.url(feedPath);
        configuration.publicKey = signingKey().publicKey();
        configuration.currentVersion = QStringLiteral("1.2.0");
        configuration.extraCaCertificates = {authority().certificate};
        configuration.downloadDirectory = directory.filePath(QStringLiteral("downloads"));
        configuration.settingsFile = directory.filePath(QStringLiteral("settings.ini"));
        configuration.firstAutomaticCheckDelay = 24h;  // Out of the way unless a test wants one.
    }

    // The feed as a correct release would publish it; `adjust` changes it before it is served.
    void publish(const QString& version, const QByteArray& package,
                 const std::function<void(QJsonObject&)>& adjust = {}) {
        QJsonObject feed{{"version", version},
                         {"url", server.url(packagePath).toString()},
                         {"size", package.size()},
                         {"sha256", QString::fromLatin1(QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex())},
                         {"signature", QString::fromLatin1(signingKey().sign(package).toBase64())},
                         {"notes", "Sessions reconnect faster."}};
        if (adjust) adjust(feed);
        server.serve(feedPath, {QJsonDocument(feed).toJson()});
        server.serve(packagePath, {package});
    }

    std::unique_ptr<Updater> makeUpdater() { return std::make_unique<Updater>(configuration); }

    static bool waitUntilSettled(Updater& updater) {
        return QTest::qWaitFor(
            [&] {
                const auto state = updater.state();
                return state != Updater::State::idle && state != Updater::State::checking &&
                       state != Updater::State::downloading && state != Updater::State::verifying;
            },
            patienceMilliseconds);
    }

    QStringList leftInDownloads() const {
        return QDir(configuration.downloadDirectory).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir directory;
    LoopbackHttpsServer server;
    UpdateConfiguration configuration;
};

TEST_F(UpdaterTest, NeverCheckedBeforeTheFirstCheck) {
    const auto updater = makeUpdater();
    EXPECT_FALSE(updater->lastCheckDate().isValid());
    EXPECT_EQ(updater->state(), Updater::State::idle);
    EXPECT_TRUE(updater->checksAutomatically());
    EXPECT_EQ(updater->updateHost(), "127.0.0.1");
}

TEST_F(UpdaterTest, OffersANewerVersionAndHandsOverOnlyTheVerifiedPackage) {
    const QByteArray package = packageBytes();
    publish(QStringLiteral("1.3.0"), package);
    const QString openedWith = directory.filePath(QStringLiteral("opened-with"));
    const QString opener = directory.filePath(QStringLiteral("opener.sh"));
    {
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" + openedWith.toUtf8() + "\"\n");
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    configuration.desktopOpener = opener;
    const auto updater = makeUpdater();
    QSignalSpy checked(updater.get(), &Updater::lastCheckDateChanged);

    updater->checkNow();
    ASSERT_TRUE(waitUntilSettled(*updater));
    ASSERT_EQ(updater->state(), Updater::State::updateAvailable) << updater->failureText().toStdString();
    EXPECT_EQ(updater->availableVersion(), "1.3.0");
    EXPECT_EQ(updater->releaseNotes(), "Sessions reconnect faster.");
    EXPECT_EQ(updater->statusText(), "Quendle Viewer 1.3.0 is available — you have 1.2.0.");
    EXPECT_EQ(checked.count(), 1);
    EXPECT_TRUE(updater->lastCheckDate().isValid());
    EXPECT_FALSE(updater->handOverPackage());  // Nothing verified yet.

    QSignalSpy progress(updater.get(), &Updater::downloadProgress);
    updater->downloadUpdate();
    ASSERT_TRUE(waitUntilSettled(*updater));
    ASSERT_EQ(updater->state(), Updater::State::ready) << updater->failureText().toStdString();
    EXPECT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toLongLong(), package.size());

    QFile downloaded(updater->packagePath());
    ASSERT_TRUE(downloaded.open(QIODevice::ReadOnly));
    EXPECT_EQ(downloaded.readAll(), package);
    EXPECT_EQ(leftInDownloads(), QStringList{"quendle-viewer_1.3.0_amd64.deb"});

    ASSERT_TRUE(updater->handOverPackage());
    QFile record(openedWith);
    ASSERT_TRUE(QTest::qWaitFor([&] { return record.size() > 0; }, patienceMilliseconds));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(record.readAll()), "1\n" + updater->packagePath() + "\n");

    // The date outlives the updater.
    const QDateTime lastCheck = updater->lastCheckDate();
    EXPECT_EQ(makeUpdater()->lastCheckDate(), lastCheck);
}

TEST_F(UpdaterTest, NeverOffersAnEqualOrOlderVersion) {
    for (const char* version : {"1.2.0", "1.2", "1.1.9", "0.99.99"}) {
        publish(QString::fromLatin1(version), packageBytes());
        const auto updater = makeUpdater();
        updater->checkNow();
        ASSERT_TRUE(waitUntilSettled(*updater));
        EXPECT_EQ(updater->state(), Updater::State::upToDate) << version;
        EXPECT_EQ(updater->statusText(), "Quendle Viewer 1.2.0 is the latest version.");
        EXPECT_TRUE(updater->availableVersion().isEmpty());
        updater->downloadUpdate();
        EXPECT_EQ(updater->state(), Updater::State::upToDate);
    }
    EXPECT_EQ(server.requestsFor(packagePath), 0);
}

// How a bad release reaches the updater, and the text it must be refused with.
struct Refusal {
    const char* name;
    std::function<void(UpdaterTest&, QJsonObject& feed, QByteArray& served)> spoil;
    std::optional<qint64> announcedLength;
    QString (*text)();
    bool offered;  // Whether it gets as far as a download.
};

class UpdaterRefuses : public UpdaterTest, public testing::WithParamInterface<Refusal> {};

TEST_P(UpdaterRefuses, ABadPackageWithItsTextAndLeavesNothingBehind) {
    const Refusal& refusal = GetParam();
    QByteArray served = packageBytes();
    publish(QStringLiteral("1.3.0"), served, [&](QJsonObject& feed) { refusal.spoil(*this, feed, served); });
    server.serve(packagePath, {served, 200, refusal.announcedLength});
    const auto updater = makeUpdater();

    updater->checkNow();
    ASSERT_TRUE(waitUntilSettled(*updater));
    if (refusal.offered) {
        ASSERT_EQ(updater->state(), Updater::State::updateAvailable) << updater->failureText().toStdString();
        updater->downloadUpdate();
        ASSERT_TRUE(waitUntilSettled(*updater));
    }
    EXPECT_EQ(updater->state(), Updater::State::failed);
    EXPECT_EQ(updater->failureText(), refusal.text());
    EXPECT_EQ(updater->statusText(), refusal.text());
    EXPECT_TRUE(updater->packagePath().isEmpty());
    EXPECT_FALSE(updater->handOverPackage());
    EXPECT_EQ(leftInDownloads(), QStringList());
    EXPECT_EQ(server.requestsFor(packagePath), refusal.offered ? 1 : 0);
}

QString unsignedText() { return UpdateTexts::packageUnsigned(QStringLiteral("1.3.0")); }

INSTANTIATE_TEST_SUITE_P(
    Packages, UpdaterRefuses,
    testing::Values(
        // Whoever changed the package could also change the feed's checksum, but not sign.
        Refusal{"tampered",
                [](UpdaterTest&, QJsonObject& feed, QByteArray& served) {
                    served[1000] = static_cast<char>(served[1000] ^ 1);
                    feed["sha256"] = QString::fromLatin1(
                        QCryptographicHash::hash(served, QCryptographicHash::Sha256).toHex());
                },
                std::nullopt, &UpdateTexts::wrongSignature, true},
        Refusal{"wrongHash",
                [](UpdaterTest&, QJsonObject& feed, QByteArray&) { feed["sha256"] = QString(64, u'0'); },
                std::nullopt, &UpdateTexts::wrongChecksum, true},
        // No length from the server: the download stops once past the feed's size.
        Refusal{"largerThanAnnounced",
                [](UpdaterTest&, QJsonObject&, QByteArray& served) { served += QByteArray(4096, 'x'); },
                -1, &UpdateTexts::wrongSize, true},
        // The server's length says so up front; the body is not read at all.
        Refusal{"serverAnnouncesMoreThanTheFeed",
                [](UpdaterTest&, QJsonObject& feed, QByteArray&) { feed["size"] = feed["size"].toInteger() - 1; },
                std::nullopt, &UpdateTexts::wrongSize, true},
        Refusal{"smallerThanAnnounced",
                [](UpdaterTest&, QJsonObject&, QByteArray& served) { served.chop(1); },
                std::nullopt, &UpdateTexts::wrongSize, true},
        Refusal{"signedByAnotherKey",
                [](UpdaterTest&, QJsonObject& feed, QByteArray& served) {
                    feed["signature"] = QString::fromLatin1(Ed25519TestKey().sign(served).toBase64());
                },
                std::nullopt, &UpdateTexts::wrongSignature, true},
        Refusal{"unsigned", [](UpdaterTest&, QJsonObject& feed, QByteArray&) { feed.remove("signature"); },
                std::nullopt, &unsignedText, false},
        Refusal{"truncated",
                [](UpdaterTest&, QJsonObject&, QByteArray& served) { served.truncate(served.size() / 2); },
                packageBytes().size(), &UpdateTexts::downloadIncomplete, true}),
    [](const testing::TestParamInfo<Refusal>& param) { return param.param.name; });

TEST_F(UpdaterTest, AnUnreachableServerGivesAPlainTextAndNoCheckDate) {
    publish(QStringLiteral("1.3.0"), packageBytes());
    server.close();
    const auto updater = makeUpdater();
    updater->checkNow();
    ASSERT_TRUE(waitUntilSettled(*updater));
    EXPECT_EQ(updater->state(), Updater::State::failed);
    EXPECT_TRUE(updater->failureText().startsWith("Quendle Viewer couldn’t reach the update server 127.0.0.1 ("))
        << updater->failureText().toStdString();
    EXPECT_TRUE(updater->failureText().endsWith(
        "). Nothing was downloaded or changed. Check the internet connection and try again."));
    EXPECT_FALSE(updater->lastCheckDate().isValid());
}

struct FeedFailure {
    const char* name;
    std::function<void(UpdaterTest&)> arrange;
    QString text;
};

class UpdaterFeedFailure : public UpdaterTest, public testing::WithParamInterface<FeedFailure> {};

TEST_P(UpdaterFeedFailure, IsReportedPlainly) {
    publish(QStringLiteral("1.3.0"), packageBytes());
    GetParam().arrange(*this);
    const auto updater = makeUpdater();
    updater->checkNow();
    ASSERT_TRUE(waitUntilSettled(*updater));
    EXPECT_EQ(updater->state(), Updater::State::failed);
    EXPECT_EQ(updater->failureText(), GetParam().text);
    EXPECT_FALSE(updater->lastCheckDate().isValid());
    EXPECT_EQ(server.requestsFor(packagePath), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, UpdaterFeedFailure,
    testing::Values(
        // Verification stays on: a certificate from an authority nobody trusts ends the check.
        FeedFailure{"untrustedCertificate",
                    [](UpdaterTest& test) { test.configuration.extraCaCertificates.clear(); },
                    UpdateTexts::notSecure(QStringLiteral("127.0.0.1"))},
        FeedFailure{"missingFeed",
                    [](UpdaterTest& test) { test.configuration.feedUrl = test.server.url("/nothing.json"); },
                    UpdateTexts::serverError(QStringLiteral("127.0.0.1"), 404)},
        FeedFailure{"oversizedFeed",
                    [](UpdaterTest& test) { test.server.serve(feedPath, {QByteArray(200'000, ' ')}); },
                    UpdateTexts::feedTooLarge(QStringLiteral("127.0.0.1"))},
        FeedFailure{"notJson", [](UpdaterTest& test) { test.server.serve(feedPath, {"<html></html>"}); },
                    UpdateTexts::feedUnreadable(QStringLiteral("127.0.0.1"), QStringLiteral("it isn’t a JSON object"))},
        FeedFailure{"notConfigured", [](UpdaterTest& test) { test.configuration.feedUrl = QUrl(); },
                    UpdateTexts::notConfigured()},
        FeedFailure{"plainHttpFeed",
                    [](UpdaterTest& test) { test.configuration.feedUrl.setScheme(QStringLiteral("http")); },
                    UpdateTexts::notConfigured()}),
    [](const testing::TestParamInfo<FeedFailure>& param) { return param.param.name; });

// What a build without the feed options gives: the version from the project, and checks that
// say plainly there is nothing to check against.
TEST_F(UpdaterTest, ABuildWithoutAFeedSaysUpdatesAreNotSetUp) {
    UpdateConfiguration builtIn = UpdateConfiguration::builtIn();
    builtIn.settingsFile = configuration.settingsFile;
    EXPECT_TRUE(SoftwareVersion::parse(builtIn.currentVersion)) << builtIn.currentVersion.toStdString();
    if (!builtIn.feedUrl.isEmpty()) GTEST_SKIP() << "this build has a feed configured";
    Updater updater(builtIn);
    EXPECT_FALSE(updater.isConfigured());
    updater.checkNow();
    EXPECT_EQ(updater.state(), Updater::State::failed);
    EXPECT_EQ(updater.failureText(), UpdateTexts::notConfigured());
}

TEST_F(UpdaterTest, SettingTheSwitchToItsValueAnnouncesNothing) {
    const auto updater = makeUpdater();
    QSignalSpy changes(updater.get(), &Updater::checksAutomaticallyChanged);
    updater->setChecksAutomatically(true);
    EXPECT_EQ(changes.count(), 0);

    updater->setChecksAutomatically(false);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).toBool(), false);
    updater->setChecksAutomatically(false);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(makeUpdater()->checksAutomatically());
}

TEST_F(UpdaterTest, ChecksOnItsOwnWhenTheLastCheckIsADayOld) {
    publish(QStringLiteral("1.2.0"), packageBytes());
    {
        QSettings settings(configuration.settingsFile, QSettings::IniFormat);
        settings.setValue("Updates/lastCheckDate", QDateTime::currentDateTimeUtc().addSecs(-25 * 3600));
    }
    configuration.firstAutomaticCheckDelay = 0ms;
    const auto updater = makeUpdater();
    EXPECT_EQ(updater->state(), Updater::State::idle);  // Not during start-up itself.
    ASSERT_TRUE(waitUntilSettled(*updater));
    EXPECT_EQ(updater->state(), Updater::State::upToDate);
    EXPECT_EQ(server.requestsFor(feedPath), 1);
    EXPECT_GT(updater->lastCheckDate(), QDateTime::currentDateTimeUtc().addSecs(-60));
}

}  // namespace
