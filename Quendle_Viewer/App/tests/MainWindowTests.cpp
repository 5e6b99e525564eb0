#include <gtest/gtest.h>

#include <algorithm>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "AppTestSupport.h"
#include "ConnectionEditorDialog.h"
#include "ConnectionListModel.h"
#include "ConnectionListView.h"
#include "EmptyStateView.h"
#include "MainWindow.h"
#include "RemoteFramebufferApp.h"
#include "SessionModel.h"
#include "SessionView.h"

namespace {

using apptest::Fixture;

// Loopback port 1: nothing listens there, so a session that starts fails at once and goes nowhere.
StoredConnection nowhere(const std::string& name) {
    return StoredConnection(UUID::make(), name, ConnectionRoute::direct("127.0.0.1", 1), false, true, true);
}

// The titles of the empty states on show, sorted.
std::vector<QString> emptyStates(QWidget& window) {
    std::vector<QString> titles;
    for (auto* view : window.findChildren<EmptyStateView*>())
        if (view->isVisible()) titles.push_back(view->title());
    std::sort(titles.begin(), titles.end());
    return titles;
}

QPushButton* button(QWidget* parent, const QString& text) {
    for (auto* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    ADD_FAILURE() << "no button " << text.toStdString();
    return nullptr;
}

TEST(MainWindow, WithoutConnectionsOffersToAddOneAndTheEditorStartsFromTheDefaults) {
    Fixture fixture;
    MainWindow window(fixture.store.get());
    window.show();
    EXPECT_EQ(window.size(), QSize(1000, 700));
    // Both empty states show: no connections in the sidebar, nothing opened beside it.
    EXPECT_EQ(emptyStates(window),
              (std::vector<QString>{QStringLiteral("No Connection Selected"), QStringLiteral("No Connections")}));

    QTest::mouseClick(button(&window, QStringLiteral("Add a connection")), Qt::LeftButton);
    auto* editor = window.editor();
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("New Connection"));
    EXPECT_EQ(editor->model()->fields().kind, ConnectionEditorModel::Kind::direct);
    EXPECT_EQ(editor->model()->fields().port, QStringLiteral("5900"));
    EXPECT_TRUE(editor->model()->fields().sharesClipboard);
}

TEST(MainWindow, RowsShowNameSummaryAndRouteAndSelectingOneOpensItsSession) {
    StoredConnection unnamed = nowhere("");
    StoredConnection listening(UUID::make(), "Calls in", ConnectionRoute::listen(5500), false, true, true);
    Fixture fixture({unnamed, listening});
    MainWindow window(fixture.store.get());
    window.show();
    auto* model = window.listModel();
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->index(0).data().toString(), QStringLiteral("Untitled"));
    EXPECT_EQ(model->index(0).data(ConnectionListModel::SummaryRole).toString(), QStringLiteral("127.0.0.1:1"));
    EXPECT_EQ(model->index(0).data(ConnectionListModel::DescriptionRole).toString(), QStringLiteral("Direct"));
    EXPECT_EQ(model->index(1).data(ConnectionListModel::DescriptionRole).toString(),
              QStringLiteral("Listening for the server"));
    EXPECT_EQ(emptyStates(window), std::vector<QString>{QStringLiteral("No Connection Selected")});

    // Arrows move without opening; Return opens.
    auto* list = window.list();
    list->setFocus();
    list->setCurrentIndex(model->index(0));
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(list->currentIndex().row(), 1);
    EXPECT_EQ(window.sessionView(), nullptr);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    ASSERT_TRUE(window.sessionView());
    EXPECT_EQ(window.sessionView()->session()->stored().id(), unnamed.id());
    QPointer<SessionView> first = window.sessionView();

    // Another row replaces the session window and its model.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(model->index(1)).center());
    ASSERT_TRUE(window.sessionView());
    EXPECT_EQ(window.sessionView()->session()->stored().id(), listening.id());
    EXPECT_TRUE(first.isNull());
}

TEST(MainWindow, DeleteAsksFirstAndOnlyDeleteDeletes) {
    StoredConnection kept = nowhere("Kept");
    Fixture fixture({kept});
    MainWindow window(fixture.store.get());
    window.show();
    window.open(kept);
    auto* list = window.list();
    list->setFocus();
    list->setCurrentIndex(window.listModel()->index(0));

    QTest::keyClick(list, Qt::Key_Delete);
    QMessageBox* ask = window.deleteConfirmation();
    ASSERT_TRUE(ask && ask->isVisible());
    EXPECT_EQ(ask->text(), QStringLiteral("Delete “Kept”?"));
    EXPECT_EQ(ask->informativeText(),
              QStringLiteral("This also removes its saved password from the keychain. Neither can be undone."));
    EXPECT_EQ(ask->buttonRole(button(ask, QStringLiteral("Delete"))), QMessageBox::DestructiveRole);
    QTest::keyClick(ask, Qt::Key_Escape);  // Cancel
    storetest::waitUntilIdle(*fixture.store);
    EXPECT_EQ(fixture.store->connections().size(), 1u);

    QTest::keyClick(list, Qt::Key_Delete);
    ask = window.deleteConfirmation();
    ASSERT_TRUE(ask);
    QTest::mouseClick(button(ask, QStringLiteral("Delete")), Qt::LeftButton);
    storetest::waitUntilIdle(*fixture.store);
    EXPECT_TRUE(fixture.store->connections().empty());
    EXPECT_TRUE(fixture.folder.read().empty());
    EXPECT_EQ(window.sessionView(), nullptr) << "the deleted connection's session closes";
    EXPECT_EQ(emptyStates(window),
              (std::vector<QString>{QStringLiteral("No Connection Selected"), QStringLiteral("No Connections")}));
}

TEST(MainWindow, TheStoresProblemIsShownAndDismissingItClearsIt) {
    Fixture fixture;
    MainWindow window(fixture.store.get());
    window.show();
    fixture.store->setProblem(QStringLiteral("The connections file could not be written."));
    QMessageBox* alert = window.problemAlert();
    ASSERT_TRUE(alert && alert->isVisible());
    EXPECT_EQ(alert->text(), QStringLiteral("Something went wrong"));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("The connections file could not be written."));
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(fixture.store->problem().isEmpty());
}

TEST(RemoteFramebufferApp, NewConnectionCommandOpensTheEditorOnANewConnection) {
    Fixture fixture({nowhere("One")});
    auto* store = fixture.store.release();
    RemoteFramebufferApp app{std::unique_ptr<ConnectionStore>(store)};
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.mainWindow()));
    EXPECT_EQ(app.newConnectionAction()->text(), QStringLiteral("New Connection…"));
    EXPECT_EQ(app.newConnectionAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    QTest::keySequence(app.mainWindow(), QKeySequence(Qt::CTRL | Qt::Key_N));
    auto* editor = app.mainWindow()->editor();
    ASSERT_TRUE(editor && editor->isVisible());
    EXPECT_EQ(editor->windowTitle(), QStringLiteral("New Connection"));
    EXPECT_TRUE(editor->model()->fields().name.isEmpty());
    EXPECT_EQ(editor->model()->fields().port, QStringLiteral("5900"));
    EXPECT_NE(editor->model()->existing().id(), store->connections().at(0).id());
    editor->reject();

    app.aboutAction()->trigger();
    ASSERT_TRUE(app.aboutPanel() && app.aboutPanel()->isVisible());
    EXPECT_EQ(app.aboutPanel()->windowModality(), Qt::NonModal);
    EXPECT_TRUE(app.aboutPanel()->informativeText().startsWith(
        QStringLiteral("A remote-desktop client for Linux, speaking the RFB protocol.\n\n")));
    for (const char* library : {"Qt", "OpenSSL", "libssh", "libsecret", "zlib", "ISA-L", "libjpeg-turbo", "ICU",
                                "nlohmann-json", "NOTICES"})
        EXPECT_TRUE(app.aboutPanel()->informativeText().contains(QLatin1String(library))) << library;
}

}  // namespace
