#include "ConnectionListModel.h"

ConnectionListModel::ConnectionListModel(ConnectionStore* store, QObject* parent)
    : QAbstractListModel(parent), store_(store) {
    connect(store, &ConnectionStore::connectionsChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int ConnectionListModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !store_) return 0;
    return static_cast<int>(store_->connections().size());
}

std::optional<StoredConnection> ConnectionListModel::connection(const QModelIndex& index) const {
    if (!store_ || !index.isValid() || index.row() < 0 || index.row() >= rowCount()) return std::nullopt;
    return store_->connections()[static_cast<size_t>(index.row())];
}

QModelIndex ConnectionListModel::indexOf(const UUID& id) const {
    if (!store_) return {};
    const auto& connections = store_->connections();
    for (size_t row = 0; row < connections.size(); ++row)
        if (connections[row].id() == id) return index(static_cast<int>(row));
    return {};
}

QVariant ConnectionListModel::data(const QModelIndex& index, int role) const {
    auto connection = this->connection(index);
    if (!connection) return {};
    const auto routeCase = connection->route.routeCase();
    switch (role) {
    case Qt::DisplayRole: return displayName(*connection);
    case SummaryRole: return QString::fromStdString(connection->route.summary());
    case DescriptionRole:
    case Qt::ToolTipRole: return routeDescription(routeCase);
    case Qt::AccessibleTextRole:
        return displayName(*connection) + QStringLiteral(", ") + QString::fromStdString(connection->route.summary());
    case Qt::AccessibleDescriptionRole: return routeDescription(routeCase);
    case IconNameRole: return iconName(routeCase);
    case IdRole: return QString::fromStdString(connection->id().uuidString());
    default: return {};
    }
}

QHash<int, QByteArray> ConnectionListModel::roleNames() const {
    auto names = QAbstractListModel::roleNames();
    names.insert(SummaryRole, "summary");
    names.insert(DescriptionRole, "routeDescription");
    names.insert(IconNameRole, "iconName");
    names.insert(IdRole, "connectionId");
    return names;
}

QString ConnectionListModel::displayName(const StoredConnection& connection) {
    return connection.name.empty() ? QStringLiteral("Untitled") : QString::fromStdString(connection.name);
}

QString ConnectionListModel::routeDescription(ConnectionRoute::Case routeCase) {
    switch (routeCase) {
    case ConnectionRoute::Case::direct: return QStringLiteral("Direct");
    case ConnectionRoute::Case::sshTunnel: return QStringLiteral("Through an SSH tunnel");
    case ConnectionRoute::Case::repeaterIdentifier: return QStringLiteral("Through a repeater, by ID");
    case ConnectionRoute::Case::repeaterTarget: return QStringLiteral("Through a repeater");
    case ConnectionRoute::Case::listen: return QStringLiteral("Listening for the server");
    }
    return {};
}

QString ConnectionListModel::iconName(ConnectionRoute::Case routeCase) {
    switch (routeCase) {
    case ConnectionRoute::Case::direct: return QStringLiteral("video-display");
    case ConnectionRoute::Case::sshTunnel: return QStringLiteral("security-high");
    case ConnectionRoute::Case::repeaterIdentifier:
    case ConnectionRoute::Case::repeaterTarget: return QStringLiteral("network-workgroup");
    case ConnectionRoute::Case::listen: return QStringLiteral("network-receive");
    }
    return {};
}

QString ConnectionListModel::deleteTitle(const StoredConnection& connection) {
    return QStringLiteral("Delete “%1”?").arg(displayName(connection));
}

QString ConnectionListModel::deleteMessage() {
    return QStringLiteral("This also removes its saved password from the keychain. Neither can be undone.");
}
