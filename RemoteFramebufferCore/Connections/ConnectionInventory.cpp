/*
 * Holds the saved connections as one ordered list that can be looked up and replaced by id, and
 * converts the whole list to and from a JSON object with "version" and "connections" members.
 * fromJSON checks only the shape of the object and hands each entry to StoredConnection::fromJSON.
 * It does not compare the version with currentVersion; ConnectionInventoryFile::decode does that
 * before calling it.
 */
#include "Connections/ConnectionInventory.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Connections/JSONMember.h"

std::optional<StoredConnection> ConnectionInventory::connection(const UUID& id) const {
    const auto found = std::find_if(connections.begin(), connections.end(), [&](auto& c) { return c.id() == id; });
    if (found == connections.end()) return std::nullopt;
    return *found;
}

void ConnectionInventory::setConnection(const UUID& id, std::optional<StoredConnection> connection) {
    if (!connection) {
        // erase_if removes every entry with this id, while the lookup below replaces only the
        // first of any duplicates.
        std::erase_if(connections, [&](const StoredConnection& c) { return c.id() == id; });
        return;
    }
    const auto found = std::find_if(connections.begin(), connections.end(), [&](auto& c) { return c.id() == id; });
    // A new id is appended, so existing entries keep the user's order.
    if (found == connections.end())
        connections.push_back(std::move(*connection));
    else
        *found = std::move(*connection);
}

nlohmann::json ConnectionInventory::toJSON() const {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& connection : connections) entries.push_back(connection.toJSON());
    return nlohmann::json{{"version", version}, {"connections", std::move(entries)}};
}

ConnectionInventory ConnectionInventory::fromJSON(const nlohmann::json& json) {
    using namespace JSONMember;
    expectObject(json, "the saved connections");
    ConnectionInventory inventory;
    inventory.version = requireInt64(json, "version");
    for (const auto& entry : requireArray(json, "connections"))
        inventory.connections.push_back(StoredConnection::fromJSON(entry));
    return inventory;
}
