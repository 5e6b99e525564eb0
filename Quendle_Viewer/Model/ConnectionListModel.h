#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QString>

#include <optional>

#include "ConnectionStore.h"
#include "Connections/StoredConnection.h"

// The saved connections as rows of the sidebar, in the store's order: what each row says, which icon
// it has, and the texts of deleting one. Follows the store; the list widget only draws it.
class ConnectionListModel final : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role {
        SummaryRole = Qt::UserRole + 1,  // the route in one line, under the name
        DescriptionRole,                 // how the server is reached, in words
        IconNameRole,                    // the theme icon for the route
        IdRole,                          // the connection's id, in its text form
    };

    explicit ConnectionListModel(ConnectionStore* store, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The connection of a row, or none for an index outside the list.
    std::optional<StoredConnection> connection(const QModelIndex& index) const;
    // The row of the connection with this id; invalid when there is none.
    QModelIndex indexOf(const UUID& id) const;

    // The name a row shows: "Untitled" when the name is empty.
    static QString displayName(const StoredConnection& connection);
    static QString routeDescription(ConnectionRoute::Case routeCase);
    // A freedesktop icon name, which the application also bundles for desktops without it.
    static QString iconName(ConnectionRoute::Case routeCase);

    static QString deleteTitle(const StoredConnection& connection);
    static QString deleteMessage();

private:
    QPointer<ConnectionStore> store_;
};
