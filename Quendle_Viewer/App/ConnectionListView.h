#pragma once

#include <QListView>

// The sidebar's list of connections. Arrow keys move among the rows without opening them; a click or
// Return opens the row (selects it); Delete asks to delete the current row; the context menu offers
// "Edit…" and "Delete".
class ConnectionListView final : public QListView {
    Q_OBJECT

public:
    explicit ConnectionListView(QWidget* parent = nullptr);

signals:
    void openRequested(const QModelIndex& index);
    void editRequested(const QModelIndex& index);
    void deleteRequested(const QModelIndex& index);

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};
