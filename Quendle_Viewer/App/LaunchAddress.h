#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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

    // A saved connection that goes straight to the same address, which is then opened instead (with
    // its own name, password and choices); none when no saved connection does.
    static std::optional<StoredConnection> savedMatch(const StoredConnection& unsaved,
                                                      const std::vector<StoredConnection>& saved);
};
