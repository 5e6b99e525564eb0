#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "Connections/ConnectionRoute.h"
#include "Connections/UUID.h"

// One saved connection. Passwords and user names are never part of it: they live in a credential
// store under `id`, which is fixed when the connection is created and never changed by editing.
class StoredConnection {
public:
    StoredConnection(UUID id, std::string aName, ConnectionRoute aRoute, bool anExpectsUsername, bool aScalesToFit,
                     bool aSharesClipboard)
        : name(std::move(aName)),
          route(std::move(aRoute)),
          expectsUsername(anExpectsUsername),
          scalesToFit(aScalesToFit),
          sharesClipboard(aSharesClipboard),
          id_(id) {}

    const UUID& id() const { return id_; }

    // The JSON form, with all six members always written, and "resizesRemoteScreen" only when it is
    // on, so a file without the choice reads the same in every version.
    nlohmann::json toJSON() const;
    // Throws ConnectionDecodingError. "scalesToFit" and "sharesClipboard" default to true when absent
    // or null, "resizesRemoteScreen" to false; other members are required; unknown members are ignored.
    static StoredConnection fromJSON(const nlohmann::json& json);

    friend bool operator==(const StoredConnection&, const StoredConnection&) = default;

    std::string name;
    ConnectionRoute route;
    bool expectsUsername;  // signs in with an account (user name and password), not a password alone
    bool scalesToFit;      // the session window scales the remote screen to fit
    bool sharesClipboard;  // the clipboard is exchanged with the server while connected
    bool resizesRemoteScreen = false;  // the remote screen is asked to take the session window's size

private:
    UUID id_;
};
