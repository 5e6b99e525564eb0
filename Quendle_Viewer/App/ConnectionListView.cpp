#include "ConnectionListView.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>

#include "ConnectionRowDelegate.h"

ConnectionListView::ConnectionListView(QWidget* parent) : QListView(parent) {
    setItemDelegate(new ConnectionRowDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setUniformItemSizes(true);
    setAccessibleName(QStringLiteral("Connections"));
    connect(this, &QListView::activated, this, &ConnectionListView::openRequested);
    connect(this, &QListView::clicked, this, &ConnectionListView::openRequested);
}

QItemSelectionModel::SelectionFlags ConnectionListView::selectionCommand(const QModelIndex& index,
                                                                         const QEvent* event) const {
    // The selection is the opened connection: moving with the keys only moves the focus.
    if (event && event->type() == QEvent::KeyPress) return QItemSelectionModel::NoUpdate;
    return QListView::selectionCommand(index, event);
}

void ConnectionListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (current.isValid() && event->modifiers() == Qt::NoModifier) {
        if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
            emit deleteRequested(current);
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            emit openRequested(current);
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void ConnectionListView::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Mouse ? indexAt(event->pos()) : currentIndex();
    if (!index.isValid()) return;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QPersistentModelIndex row(index);
    menu->addAction(QStringLiteral("Edit…"), this, [this, row] {
        if (row.isValid()) emit editRequested(row);
    });
    menu->addAction(QStringLiteral("Delete"), this, [this, row] {
        if (row.isValid()) emit deleteRequested(row);
    });
    menu->popup(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                            : viewport()->mapToGlobal(visualRect(index).center()));
}
