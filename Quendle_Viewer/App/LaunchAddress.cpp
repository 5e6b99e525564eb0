#include "LaunchAddress.h"

#include "ServerAddress.h"

LaunchAddress::Parsed LaunchAddress::parse(const QStringList& arguments) {
    Parsed parsed;
    if (arguments.isEmpty()) return parsed;
    if (arguments.size() > 1) {
        parsed.error = QStringLiteral("Give at most one server address, such as vnc://host:5900.");
        return parsed;
    }
    auto address = ServerAddress::parse(arguments.front().toStdString());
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
