#include "RemoteFramebufferApp.h"

#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>

#include "AboutText.h"
#include "LaunchAddress.h"
#include "MainWindow.h"
#include "ThemeIcons.h"

#include "UpdateCheckDialog.h"
#include "UpdateSettingsView.h"
#include "Updater.h"

RemoteFramebufferApp::RemoteFramebufferApp(std::unique_ptr<ConnectionStore> store, QObject* parent)
    : QObject(parent), connections_(store ? std::move(store) : std::make_unique<ConnectionStore>()) {
    updater_ = std::make_unique<Updater>();
    window_ = std::make_unique<MainWindow>(connections_.get());
    connect(this, &RemoteFramebufferApp::newConnectionRequested, window_.get(), &MainWindow::editNewConnection);
    buildMenus();
}

RemoteFramebufferApp::~RemoteFramebufferApp() {
    // Windows first: a session window's model still talks to the store as it goes.
    delete settingsWindow_;
    delete updateDialog_;
    window_.reset();
}

void RemoteFramebufferApp::show() { window_->show(); }

void RemoteFramebufferApp::openAddress(const StoredConnection& unsaved) {
    ConnectionStore* store = connections_.get();
    auto open = [this, store, unsaved] {
        window_->open(LaunchAddress::savedMatch(unsaved, store->connections()).value_or(unsaved));
    };
    if (store->isLoaded()) {
        open();
        return;
    }
    auto* once = new QObject(this);
    connect(store, &ConnectionStore::loadedChanged, once, [store, once, open] {
        if (!store->isLoaded() || once->property("done").toBool()) return;
        once->setProperty("done", true);
        once->deleteLater();
        open();
    });
}

void RemoteFramebufferApp::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    newConnection_ = file->addAction(ThemeIcons::named(QStringLiteral("list-add")), QStringLiteral("New Connection…"));
    newConnection_->setShortcut(QKeySequence::New);
    connect(newConnection_, &QAction::triggered, this, &RemoteFramebufferApp::newConnectionRequested);
    file->addSeparator();
    settings_ = file->addAction(ThemeIcons::named(QStringLiteral("preferences-system")), QStringLiteral("Settings…"));
    settings_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings_, &QAction::triggered, this, &RemoteFramebufferApp::showSettings);
    file->addSeparator();
    QAction* quit = file->addAction(ThemeIcons::named(QStringLiteral("application-exit")), QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, window_.get(), &QWidget::close);

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    about_ = help->addAction(ThemeIcons::named(QStringLiteral("help-about")), QStringLiteral("About Quendle Viewer"));
    connect(about_, &QAction::triggered, this, &RemoteFramebufferApp::showAbout);
    checkForUpdates_ = help->addAction(QStringLiteral("Check for Updates…"));
    connect(checkForUpdates_, &QAction::triggered, this, &RemoteFramebufferApp::checkForUpdates);
}

void RemoteFramebufferApp::showAbout() {
    if (aboutPanel_) {
        aboutPanel_->raise();
        aboutPanel_->activateWindow();
        return;
    }
    // QMessageBox::about's panel, built by hand so that it opens without a nested event loop.
    auto* panel = new QMessageBox(window_.get());
    panel->setWindowTitle(QStringLiteral("About Quendle Viewer"));
    panel->setIconPixmap(ThemeIcons::application().pixmap(64, 64));
    panel->setText(QStringLiteral("<b>%1</b> %2").arg(AboutText::applicationName(), AboutText::version()));
    panel->setInformativeText(AboutText::credits());
    panel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    panel->setStandardButtons(QMessageBox::Close);
    panel->setWindowModality(Qt::NonModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    aboutPanel_ = panel;
    panel->show();
}

void RemoteFramebufferApp::showSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = new UpdateSettingsView(updater_.get());
        settingsWindow_->setAttribute(Qt::WA_DeleteOnClose);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void RemoteFramebufferApp::checkForUpdates() {
    if (!updateDialog_) {
        updateDialog_ = new UpdateCheckDialog(updater_.get(), window_.get());
        updateDialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    updater_->checkNow();
    updateDialog_->show();
    updateDialog_->raise();
}
