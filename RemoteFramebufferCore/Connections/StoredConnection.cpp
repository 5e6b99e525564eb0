/*
 * Converts a saved connection to and from JSON. The identifier goes through its canonical UUID
 * text, and the route nests ConnectionRoute's own encoding. Members are read in order, so the
 * first bad one is the one reported.
 */
#include "Connections/StoredConnection.h"

#include <nlohmann/json.hpp>

#include "Connections/JSONMember.h"

nlohmann::json StoredConnection::toJSON() const {
    auto json = nlohmann::json{
        {"id", id_.uuidString()},
        {"name", name},
        {"route", route.toJSON()},
        {"expectsUsername", expectsUsername},
        {"scalesToFit", scalesToFit},
        {"sharesClipboard", sharesClipboard},
    };
    // Written only when true, so a false value reads back as false through the default.
    if (resizesRemoteScreen) json["resizesRemoteScreen"] = true;
    return json;
}

StoredConnection StoredConnection::fromJSON(const nlohmann::json& json) {
    using namespace JSONMember;
    expectObject(json, "a saved connection");
    const auto idText = requireString(json, "id");
    const auto id = UUID::fromString(idText);
    // UUID::fromString gives none for anything but the canonical 36-character form, and that
    // becomes a dataCorrupted error.
    if (!id)
        throw ConnectionDecodingError(ConnectionDecodingError::Kind::dataCorrupted, "id",
                                      "Attempted to decode a UUID from invalid UUID string.");
    auto name = requireString(json, "name");
    // Route errors propagate from ConnectionRoute::fromJSON unchanged.
    auto route = ConnectionRoute::fromJSON(require(json, "route"));
    const bool expectsUsername = requireBool(json, "expectsUsername");
    const bool scalesToFit = optionalBool(json, "scalesToFit").value_or(true);
    const bool sharesClipboard = optionalBool(json, "sharesClipboard").value_or(true);
    StoredConnection connection(*id, std::move(name), std::move(route), expectsUsername, scalesToFit, sharesClipboard);
    // Set after construction because the constructor takes no such parameter.
    connection.resizesRemoteScreen = optionalBool(json, "resizesRemoteScreen").value_or(false);
    return connection;
}
