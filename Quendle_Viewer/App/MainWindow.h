#pragma once

#include <QMainWindow>
#include <QPointer>

#include <optional>

#include "ConnectionStore.h"

#include "ConnectionEditorDialog.h"
class ConnectionListModel;
class ConnectionListView;
class EmptyStateView;
class QAction;
class QLabel;
#include <QMessageBox>
class QStackedWidget;
#include "SessionView.h"

// The main window: the saved connections in a sidebar, and beside it the session window of the
// opened connection. Opening another connection replaces the session window and its model. Opens the
// editor, asks before deleting, and shows the store's problems.
class MainWindow final : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(ConnectionStore* store, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The editor on a new connection (the "New Connection…" command and both add buttons).
    void editNewConnection();
    void edit(const StoredConnection& connection);
    // Asks first; deleting happens only on "Delete".
    void askToDelete(const StoredConnection& connection);
    // Shows the session window of this connection; it need not be saved (an address given at start).
    void open(const StoredConnection& connection);
    void closeSession();

    ConnectionListView* list() const { return list_; }
    ConnectionListModel* listModel() const { return listModel_; }
    SessionView* sessionView() const { return session_; }
    ConnectionEditorDialog* editor() const { return editor_; }
    QMessageBox* deleteConfirmation() const { return deleteConfirmation_; }
    QMessageBox* problemAlert() const { return problemAlert_; }
    QAction* addConnectionAction() const { return addConnection_; }

private:
    QWidget* buildSidebar();
    void connectionsChanged();
    void showProblem();
    void updateTitle();

    QPointer<ConnectionStore> store_;
    ConnectionListModel* listModel_;
    ConnectionListView* list_ = nullptr;
    QStackedWidget* sidebarStack_ = nullptr;
    EmptyStateView* noConnections_ = nullptr;
    QStackedWidget* detail_ = nullptr;
    EmptyStateView* nothingSelected_ = nullptr;
    QAction* addConnection_ = nullptr;

    QPointer<SessionView> session_;
    std::optional<UUID> opened_;
    bool openedIsListed_ = false;  // false for an address given at start, never saved
    QPointer<ConnectionEditorDialog> editor_;
    QPointer<QMessageBox> deleteConfirmation_;
    QPointer<QMessageBox> problemAlert_;
};
