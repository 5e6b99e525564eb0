#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Connections/StoredConnection.h"

// The saved connections as one versioned document, in the user's order.
struct ConnectionInventory {
    // The version this program writes, and the highest it reads.
    static constexpr int64_t currentVersion = 1;

    explicit ConnectionInventory(std::vector<StoredConnection> entries = {}) : connections(std::move(entries)) {}

    // The first entry with this id, if any.
    std::optional<StoredConnection> connection(const UUID& id) const;
    // A value replaces the first entry with this id in place, or is appended when there is none;
    // nothing removes every entry with this id and keeps the order of the rest.
    void setConnection(const UUID& id, std::optional<StoredConnection> connection);

    nlohmann::json toJSON() const;
    // "version" and "connections" are both required. Throws ConnectionDecodingError.
    static ConnectionInventory fromJSON(const nlohmann::json& json);

    friend bool operator==(const ConnectionInventory&, const ConnectionInventory&) = default;

    int64_t version = currentVersion;
    std::vector<StoredConnection> connections;
};
