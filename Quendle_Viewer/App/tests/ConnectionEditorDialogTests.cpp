#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AppTestSupport.h"
#include "ConnectionEditorDialog.h"

namespace {

using apptest::Fixture;

QLineEdit* field(QWidget& dialog, const QString& accessibleName) {
    for (auto* edit : dialog.findChildren<QLineEdit*>())
        if (edit->accessibleName() == accessibleName && edit->isVisible()) return edit;
    ADD_FAILURE() << "no visible field " << accessibleName.toStdString();
    return nullptr;
}

QComboBox* choice(QWidget& dialog, const QString& accessibleName) {
    for (auto* box : dialog.findChildren<QComboBox*>())
        if (box->accessibleName() == accessibleName) return box;
    ADD_FAILURE() << "no choice " << accessibleName.toStdString();
    return nullptr;
}

void choose(QComboBox* box, const QString& text) {
    const int index = box->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    box->setCurrentIndex(index);
    emit box->activated(index);
}

void retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

bool hasVisibleLabel(QWidget& dialog, const QString& text) {
    for (auto* label : dialog.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) return true;
    return false;
}

struct OpenDialog {
    OpenDialog(const StoredConnection& connection, ConnectionStore* store) : dialog(connection, store) {
        dialog.show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return dialog.model()->secretsLoaded(); }, 10000));
    }
    ConnectionEditorDialog dialog;
};

TEST(ConnectionEditorDialog, TypedPortsAndNamesEnableSaveOnlyWhenValid) {
    Fixture fixture;
    OpenDialog open(ConnectionEditorModel::newConnection(), fixture.store.get());
    auto& dialog = open.dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("New Connection"));
    EXPECT_EQ(field(dialog, QStringLiteral("Name"))->placeholderText(), QStringLiteral("Required"));
    EXPECT_EQ(field(dialog, QStringLiteral("Host"))->placeholderText(), QStringLiteral("name or IP address"));
    EXPECT_EQ(field(dialog, QStringLiteral("Port"))->text(), QStringLiteral("5900"));

    QTest::keyClicks(field(dialog, QStringLiteral("Name")), QStringLiteral("   "));
    QTest::keyClicks(field(dialog, QStringLiteral("Host")), QStringLiteral("example.org"));
    EXPECT_FALSE(dialog.saveButton()->isEnabled()) << "a name of spaces";
    retype(field(dialog, QStringLiteral("Name")), QStringLiteral(" Office "));
    EXPECT_TRUE(dialog.saveButton()->isEnabled());

    struct Case {
        QString port;
        bool valid;
    };
    for (const auto& c : {Case{"65536", false}, Case{"-1", false}, Case{" 5900", false}, Case{"0", true},
                          Case{"+5900", true}}) {
        retype(field(dialog, QStringLiteral("Port")), c.port);
        EXPECT_EQ(dialog.saveButton()->isEnabled(), c.valid) << c.port.toStdString();
    }

    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    storetest::waitUntilIdle(*fixture.store);
    ASSERT_EQ(fixture.folder.read().size(), 1u);
    EXPECT_EQ(fixture.folder.read()[0].name, "Office");
    EXPECT_EQ(fixture.folder.read()[0].route, ConnectionRoute::direct("example.org", 5900));
}

TEST(ConnectionEditorDialog, SwitchingKindsShowsEachKindsFieldsWithDefaults) {
    Fixture fixture;
    OpenDialog open(ConnectionEditorModel::newConnection(), fixture.store.get());
    auto& dialog = open.dialog;
    auto* kind = choice(dialog, QStringLiteral("Connect by"));
    choose(kind, QStringLiteral("SSH tunnel"));
    EXPECT_EQ(field(dialog, QStringLiteral("SSH port"))->text(), QStringLiteral("22"));
    EXPECT_EQ(field(dialog, QStringLiteral("SSH password"))->placeholderText(), QStringLiteral("Needed to connect"));
    EXPECT_EQ(field(dialog, QStringLiteral("Server port"))->text(), QStringLiteral("5900"));
    EXPECT_TRUE(field(dialog, QStringLiteral("Screen password")));
    EXPECT_TRUE(hasVisibleLabel(dialog, QStringLiteral("Looked up on the SSH server, so 127.0.0.1 means the SSH server itself.")));
    choose(kind, QStringLiteral("Repeater by ID"));
    EXPECT_EQ(field(dialog, QStringLiteral("Repeater port"))->text(), QStringLiteral("5901"));
    EXPECT_EQ(field(dialog, QStringLiteral("ID"))->placeholderText(), QStringLiteral("Required"));
    choose(kind, QStringLiteral("Wait to be called"));
    EXPECT_EQ(field(dialog, QStringLiteral("Listen on port"))->text(), QStringLiteral("5500"));
    EXPECT_TRUE(hasVisibleLabel(dialog, QStringLiteral("The server calls in. Point it at this computer on this port.")));

    choose(choice(dialog, QStringLiteral("Sign in with")), QStringLiteral("Windows account"));
    EXPECT_EQ(field(dialog, QStringLiteral("User name"))->placeholderText(), QStringLiteral("Windows user name"));
    auto* password = field(dialog, QStringLiteral("Windows password"));
    QTest::keyClicks(password, QStringLiteral("123456789"));
    EXPECT_TRUE(hasVisibleLabel(dialog, dialog.model()->truncationWarning()));
}

TEST(ConnectionEditorDialog, SavingADirectConnectionRemovesItsSSHPassword) {
    const StoredConnection tunnel(UUID::make(), "Studio", ConnectionRoute::sshTunnel("gate", 22, "me", "10.0.0.9", 5900),
                                  false, true, true);
    Fixture fixture({tunnel});
    fixture.credentials->setSSHPassword("ssh-secret", tunnel.id());
    fixture.credentials->setPassword("screen", tunnel.id());
    OpenDialog open(tunnel, fixture.store.get());
    auto& dialog = open.dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Edit Connection"));
    EXPECT_EQ(field(dialog, QStringLiteral("SSH password"))->text(), QStringLiteral("ssh-secret"));
    choose(choice(dialog, QStringLiteral("Connect by")), QStringLiteral("Direct"));
    EXPECT_EQ(field(dialog, QStringLiteral("Host"))->text(), QStringLiteral("10.0.0.9"));
    QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
    storetest::waitUntilIdle(*fixture.store);
    EXPECT_EQ(fixture.credentials->sshPassword(tunnel.id()), std::nullopt);
    EXPECT_EQ(fixture.credentials->password(tunnel.id()), "screen");
    EXPECT_EQ(fixture.folder.read().at(0).route, ConnectionRoute::direct("10.0.0.9", 5900));
}

TEST(ConnectionEditorDialog, AnUnreadablePasswordLeftAloneStaysAndATypedOneReplacesIt) {
    const StoredConnection office(UUID::make(), "Office", ConnectionRoute::direct("office", 5900), true, true, true);
    Fixture fixture({office});
    fixture.credentials->setPassword("kept", office.id());
    fixture.credentials->setUsername("bob", office.id());
    fixture.credentials->passwordUnreadable = true;
    {
        OpenDialog open(office, fixture.store.get());
        auto& dialog = open.dialog;
        auto* password = field(dialog, QStringLiteral("Windows password"));
        EXPECT_EQ(password->text(), QString());
        EXPECT_EQ(password->placeholderText(), QStringLiteral("Saved, but couldn’t be read"));
        EXPECT_EQ(field(dialog, QStringLiteral("User name"))->text(), QStringLiteral("bob"));
        EXPECT_TRUE(hasVisibleLabel(dialog, ConnectionEditorModel::unreadableNote()));
        // "Password" instead of a Windows account: the saved user name goes, the password stays.
        choose(choice(dialog, QStringLiteral("Sign in with")), QStringLiteral("Password"));
        QTest::mouseClick(dialog.saveButton(), Qt::LeftButton);
        storetest::waitUntilIdle(*fixture.store);
    }
    fixture.credentials->passwordUnreadable = false;
    EXPECT_EQ(fixture.credentials->password(office.id()), "kept");
    EXPECT_EQ(fixture.credentials->username(office.id()), std::nullopt);

    fixture.credentials->passwordUnreadable = true;
    OpenDialog again(fixture.folder.read().at(0), fixture.store.get());
    QTest::keyClicks(field(again.dialog, QStringLiteral("Password")), QStringLiteral("fresh"));
    QTest::mouseClick(again.dialog.saveButton(), Qt::LeftButton);
    storetest::waitUntilIdle(*fixture.store);
    fixture.credentials->passwordUnreadable = false;
    EXPECT_EQ(fixture.credentials->password(office.id()), "fresh");
}

TEST(ConnectionEditorDialog, EscapeCancelsWithoutSavingAndReturnSaves) {
    Fixture fixture;
    {
        OpenDialog open(ConnectionEditorModel::newConnection(), fixture.store.get());
        QTest::keyClicks(field(open.dialog, QStringLiteral("Name")), QStringLiteral("A"));
        QTest::keyClicks(field(open.dialog, QStringLiteral("Host")), QStringLiteral("a"));
        QTest::keyClick(&open.dialog, Qt::Key_Escape);
        EXPECT_FALSE(open.dialog.isVisible());
    }
    storetest::waitUntilIdle(*fixture.store);
    EXPECT_TRUE(fixture.store->connections().empty());

    OpenDialog open(ConnectionEditorModel::newConnection(), fixture.store.get());
    QTest::keyClicks(field(open.dialog, QStringLiteral("Name")), QStringLiteral("B"));
    auto* host = field(open.dialog, QStringLiteral("Host"));
    QTest::keyClicks(host, QStringLiteral("b"));
    QTest::keyClick(host, Qt::Key_Return);
    EXPECT_FALSE(open.dialog.isVisible());
    storetest::waitUntilIdle(*fixture.store);
    ASSERT_EQ(fixture.store->connections().size(), 1u);
    EXPECT_EQ(fixture.store->connections()[0].name, "B");
}

}  // namespace
