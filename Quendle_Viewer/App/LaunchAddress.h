#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "Connections/StoredConnection.h"

// What the command line asks the application to open: nothing, or one server address ("host",
// "host:N", "host::port", "vnc://host:port") as an unsaved connection named after its address.
struct LaunchAddress {
    // The arguments after the program's name. An error text when they are not understood.
    struct Parsed {
        std::optional<StoredConnection> connection;
        QString error;
    };
    static Parsed parse(const QStringList& arguments);
};
