#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "AppTestSupport.h"
#include "UpdateSettingsView.h"
#include "Updater.h"

namespace {

UpdateConfiguration configuration(const QTemporaryDir& folder) {
    UpdateConfiguration result;
    result.feedUrl = QUrl(QStringLiteral("https://updates.quendle.example/feed.json"));
    result.publicKey = QByteArray(32, '\x01');
    result.currentVersion = QStringLiteral("0.1.0");
    result.settingsFile = folder.filePath(QStringLiteral("settings.ini"));
    result.downloadDirectory = folder.filePath(QStringLiteral("downloads"));
    return result;
}

TEST(UpdateSettingsView, ShowsNeverBeforeAnyCheckAndTheUpdateHostInItsFooter) {
    QTemporaryDir folder;
    Updater updater(configuration(folder));
    UpdateSettingsView view(&updater);
    view.show();
    EXPECT_EQ(view.lastChecked()->text(), QStringLiteral("Never"));
    EXPECT_EQ(view.automaticSwitch()->text().remove(u'&'), QStringLiteral("Check for updates automatically"));
    bool footerFound = false;
    for (auto* label : view.findChildren<QLabel*>())
        footerFound |= label->text() == QStringLiteral(
                                            "Quendle Viewer updates itself from updates.quendle.example. Every update "
                                            "is signed, and one that is not signed with this app’s key is refused.");
    EXPECT_TRUE(footerFound);

    const QDateTime when(QDate(2024, 3, 9), QTime(14, 5));
    EXPECT_EQ(UpdateSettingsView::lastCheckedText(when), QLocale().toString(when, QLocale::ShortFormat));
}

TEST(UpdateSettingsView, TheSwitchFollowsTheUpdaterAndChangesItOnlyWhenToggled) {
    QTemporaryDir folder;
    Updater updater(configuration(folder));
    UpdateSettingsView view(&updater);
    view.show();
    QSignalSpy announced(&updater, &Updater::checksAutomaticallyChanged);
    EXPECT_EQ(view.automaticSwitch()->isChecked(), updater.checksAutomatically());
    updater.setChecksAutomatically(updater.checksAutomatically());
    EXPECT_EQ(announced.count(), 0) << "setting the value it has announces nothing";

    const bool before = updater.checksAutomatically();
    QTest::mouseClick(view.automaticSwitch(), Qt::LeftButton);
    EXPECT_EQ(updater.checksAutomatically(), !before);
    EXPECT_EQ(announced.count(), 1);
    updater.setChecksAutomatically(before);
    EXPECT_EQ(view.automaticSwitch()->isChecked(), before);
}

}  // namespace
