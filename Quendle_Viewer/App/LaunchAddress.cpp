#include "LaunchAddress.h"

#include "ServerAddress.h"

LaunchAddress::Parsed LaunchAddress::parse(const QStringList& arguments) {
    Parsed parsed;
    if (arguments.isEmpty()) return parsed;
    if (arguments.size() > 1) {
        parsed.error = QStringLiteral("Give at most one server address, such as vnc://host:5900.");
        return parsed;
    }
    std::string text = arguments.front().toStdString();
    // "vnc://host::port" is how people paste a host::port address as a link.
    if (text.starts_with("vnc://") && text.find("::") != std::string::npos) text.erase(0, 6);
    auto address = ServerAddress::parse(text);
    if (!address) {
        parsed.error = QStringLiteral("“%1” is not a server address. Write it as host, host:display, host::port or "
                                      "vnc://host:port.")
                           .arg(arguments.front());
        return parsed;
    }
    auto route = ConnectionRoute::direct(address->host, address->port);
    // Any page can hand the desktop a vnc:// link, so a server reached this way gets nothing of the
    // clipboard: what the user copies elsewhere stays here. Scaled to fit, as a new connection is.
    parsed.connection = StoredConnection(UUID::make(), route.summary(), route, false, true, false);
    return parsed;
}

std::optional<StoredConnection> LaunchAddress::savedMatch(const StoredConnection& unsaved,
                                                          const std::vector<StoredConnection>& saved) {
    for (const auto& connection : saved)
        if (connection.route == unsaved.route) return connection;
    return std::nullopt;
}
