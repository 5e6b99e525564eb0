#include "MainWindow.h"

#include <QAction>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "ConnectionEditorDialog.h"
#include "ConnectionEditorModel.h"
#include "ConnectionListModel.h"
#include "ConnectionListView.h"
#include "EmptyStateView.h"
#include "SessionView.h"
#include "ThemeIcons.h"

MainWindow::MainWindow(ConnectionStore* store, QWidget* parent)
    : QMainWindow(parent), store_(store), listModel_(new ConnectionListModel(store, this)) {
    setWindowTitle(QStringLiteral("Quendle Viewer"));
    setWindowIcon(ThemeIcons::application());
    resize(1000, 700);

    auto* toolbar = addToolBar(QStringLiteral("Connections"));
    toolbar->setObjectName(QStringLiteral("connectionsToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addConnection_ = toolbar->addAction(ThemeIcons::named(QStringLiteral("list-add")), QStringLiteral("Add Connection"));
    addConnection_->setToolTip(QStringLiteral("Add Connection"));
    connect(addConnection_, &QAction::triggered, this, &MainWindow::editNewConnection);

    auto* splitter = new QSplitter(this);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(buildSidebar());
    detail_ = new QStackedWidget(splitter);
    nothingSelected_ = new EmptyStateView(QStringLiteral("No Connection Selected"),
                                          QStringLiteral("Choose one from the list to open it."), detail_);
    detail_->addWidget(nothingSelected_);
    splitter->addWidget(detail_);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({fontMetrics().averageCharWidth() * 44, 1000});
    setCentralWidget(splitter);

    connect(store, &ConnectionStore::connectionsChanged, this, &MainWindow::connectionsChanged);
    connect(store, &ConnectionStore::loadedChanged, this, &MainWindow::connectionsChanged);
    connect(store, &ConnectionStore::problemChanged, this, &MainWindow::showProblem);
    connectionsChanged();
    showProblem();
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::buildSidebar() {
    auto* sidebar = new QWidget(this);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* heading = new QLabel(QStringLiteral("Connections"), sidebar);
    QFont font = heading->font();
    font.setBold(true);
    heading->setFont(font);
    heading->setContentsMargins(8, 4, 8, 0);
    layout->addWidget(heading);

    sidebarStack_ = new QStackedWidget(sidebar);
    list_ = new ConnectionListView(sidebarStack_);
    list_->setModel(listModel_);
    heading->setBuddy(list_);
    sidebarStack_->addWidget(list_);
    noConnections_ = new EmptyStateView(
        QStringLiteral("No Connections"),
        QStringLiteral("Add the address of a computer running a VNC server, and it will appear here."), sidebarStack_);
    noConnections_->addButton(QStringLiteral("Add a connection"));
    connect(noConnections_, &EmptyStateView::pressed, this, &MainWindow::editNewConnection);
    sidebarStack_->addWidget(noConnections_);
    layout->addWidget(sidebarStack_, 1);

    connect(list_, &ConnectionListView::openRequested, this, [this](const QModelIndex& index) {
        if (auto connection = listModel_->connection(index)) open(*connection);
    });
    connect(list_, &ConnectionListView::editRequested, this, [this](const QModelIndex& index) {
        if (auto connection = listModel_->connection(index)) edit(*connection);
    });
    connect(list_, &ConnectionListView::deleteRequested, this, [this](const QModelIndex& index) {
        if (auto connection = listModel_->connection(index)) askToDelete(*connection);
    });
    return sidebar;
}

void MainWindow::editNewConnection() { edit(ConnectionEditorModel::newConnection()); }

void MainWindow::edit(const StoredConnection& connection) {
    if (editor_) return;  // one sheet at a time
    editor_ = new ConnectionEditorDialog(connection, store_, this);
    editor_->setAttribute(Qt::WA_DeleteOnClose);
    editor_->open();
}

void MainWindow::askToDelete(const StoredConnection& connection) {
    if (deleteConfirmation_) return;
    auto* box = new QMessageBox(QMessageBox::Warning, ConnectionListModel::deleteTitle(connection),
                                ConnectionListModel::deleteTitle(connection), QMessageBox::NoButton, this);
    box->setInformativeText(ConnectionListModel::deleteMessage());
    auto* deleteButton = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const UUID id = connection.id();
    connect(box, &QMessageBox::finished, this, [this, box, deleteButton, id] {
        if (box->clickedButton() == deleteButton && store_) store_->remove(id);
    });
    deleteConfirmation_ = box;
    box->open();
}

void MainWindow::open(const StoredConnection& connection) {
    if (opened_ == connection.id() && session_) return;
    closeSession();
    opened_ = connection.id();
    openedIsListed_ = store_ && store_->connection(connection.id()) != nullptr;
    session_ = new SessionView(connection, store_, detail_);
    connect(session_, &SessionView::titleChanged, this, &MainWindow::updateTitle);
    detail_->addWidget(session_);
    detail_->setCurrentWidget(session_);
    const QModelIndex row = listModel_->indexOf(connection.id());
    if (row.isValid()) list_->setCurrentIndex(row);
    updateTitle();
}

void MainWindow::closeSession() {
    opened_.reset();
    openedIsListed_ = false;
    if (session_) {
        detail_->removeWidget(session_);
        delete session_;
    }
    list_->clearSelection();
    detail_->setCurrentWidget(nothingSelected_);
    updateTitle();
}

void MainWindow::connectionsChanged() {
    const bool empty = store_ && store_->isLoaded() && store_->connections().empty();
    const bool focusWasInSidebar = sidebarStack_->currentWidget()->isAncestorOf(focusWidget()) ||
                                   sidebarStack_->currentWidget() == focusWidget();
    sidebarStack_->setCurrentWidget(empty ? static_cast<QWidget*>(noConnections_) : list_);
    // The keyboard stays in the sidebar when its list appears or empties.
    if (focusWasInSidebar || !focusWidget()) sidebarStack_->currentWidget()->setFocus();
    if (!opened_) return;
    // The list was rebuilt: keep the opened row selected, and close a session whose connection was
    // deleted. An address given at start, never saved, stays open.
    const QModelIndex row = listModel_->indexOf(*opened_);
    if (row.isValid()) {
        list_->setCurrentIndex(row);
    } else if (openedIsListed_) {
        closeSession();
    }
}

void MainWindow::showProblem() {
    if (!store_) return;
    const QString problem = store_->problem();
    if (problem.isEmpty()) {
        if (problemAlert_) problemAlert_->close();
        return;
    }
    if (problemAlert_) {
        problemAlert_->setInformativeText(problem);
        return;
    }
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Something went wrong"),
                                  QStringLiteral("Something went wrong"), QMessageBox::Ok, this);
    alert->setInformativeText(problem);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::finished, this, [this] {
        if (store_) store_->setProblem({});
    });
    problemAlert_ = alert;
    alert->open();
}

void MainWindow::updateTitle() {
    if (session_ && !session_->title().isEmpty())
        setWindowTitle(session_->title());  // the desktop adds the application's name
    else
        setWindowTitle(QStringLiteral("Quendle Viewer"));
}
