#pragma once

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>

#include "ConnectionStore.h"

class MainWindow;
class QAction;
#include <QMessageBox>
class QWidget;
class Updater;

// The application: creates the connection store and the updater once, for its whole life; shows the
// main window with its menus (a new connection, the settings window, the about panel, a check for
// updates); opens an address given at start.
class RemoteFramebufferApp final : public QObject {
    Q_OBJECT

public:
    // `store`: the application's own store when null (connections.json and the keyring).
    explicit RemoteFramebufferApp(std::unique_ptr<ConnectionStore> store = nullptr, QObject* parent = nullptr);
    ~RemoteFramebufferApp() override;

    void show();
    // Opens a session window for an address given at start: the saved connection to that address if
    // there is one (once the list has loaded), else this unsaved one.
    void openAddress(const StoredConnection& unsaved);

    ConnectionStore* connections() const { return connections_.get(); }
    MainWindow* mainWindow() const { return window_.get(); }
    QAction* newConnectionAction() const { return newConnection_; }
    QAction* aboutAction() const { return about_; }
    QAction* settingsAction() const { return settings_; }
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QMessageBox* aboutPanel() const { return aboutPanel_; }
    QWidget* settingsWindow() const { return settingsWindow_; }

signals:
    // "New Connection…": the main window opens the editor on a new connection.
    void newConnectionRequested();

private:
    void buildMenus();
    void showAbout();
    void showSettings();
    void checkForUpdates();

    std::unique_ptr<ConnectionStore> connections_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<MainWindow> window_;
    QAction* newConnection_ = nullptr;
    QAction* settings_ = nullptr;
    QAction* about_ = nullptr;
    QAction* checkForUpdates_ = nullptr;
    QPointer<QMessageBox> aboutPanel_;
    QPointer<QWidget> settingsWindow_;
    QPointer<QWidget> updateDialog_;
};
