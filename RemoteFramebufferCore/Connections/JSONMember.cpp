/*
 * Reads one member of a JSON object and throws ConnectionDecodingError carrying a kind and the
 * member's key. require separates an absent key (keyNotFound) from a null (valueNotFound). The
 * typed readers call it and then check the JSON type (typeMismatch) and, for numbers, the range
 * (dataCorrupted). optionalBool checks the key itself, so absence and null give none rather than
 * failing.
 */
#include "Connections/JSONMember.h"

#include <limits>

namespace JSONMember {

namespace {

// For example, key "host" with "a string" gives: Expected a string for "host".
[[noreturn]] void mismatch(const std::string& key, const char* expected) {
    throw ConnectionDecodingError(ConnectionDecodingError::Kind::typeMismatch, key,
                                  "Expected " + std::string(expected) + " for \"" + key + "\".");
}

}  // namespace

// The key is left empty because the value itself is at fault, not a member of it.
void expectObject(const nlohmann::json& value, const std::string& what) {
    if (!value.is_object())
        throw ConnectionDecodingError(ConnectionDecodingError::Kind::typeMismatch, "",
                                      "Expected " + what + " to be an object.");
}

const nlohmann::json& require(const nlohmann::json& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end())
        throw ConnectionDecodingError(ConnectionDecodingError::Kind::keyNotFound, key,
                                      "No value associated with key \"" + key + "\".");
    if (found->is_null())
        throw ConnectionDecodingError(ConnectionDecodingError::Kind::valueNotFound, key,
                                      "Expected a value for \"" + key + "\" but found null.");
    return *found;
}

std::string requireString(const nlohmann::json& object, const std::string& key) {
    const auto& value = require(object, key);
    if (!value.is_string()) mismatch(key, "a string");
    return value.get<std::string>();
}

bool requireBool(const nlohmann::json& object, const std::string& key) {
    const auto& value = require(object, key);
    if (!value.is_boolean()) mismatch(key, "a Boolean");
    return value.get<bool>();
}

uint16_t requirePort(const nlohmann::json& object, const std::string& key) {
    const auto& value = require(object, key);
    // Both signed and unsigned JSON integers pass this check, but a float such as 5900.0 fails.
    if (!value.is_number_integer()) mismatch(key, "an integer port");
    // Unsigned values need only the upper bound, while signed ones also need the lower. For
    // example, -1 and 70000 fail and 5900 passes.
    const bool inRange = value.is_number_unsigned()
                             ? value.get<uint64_t>() <= std::numeric_limits<uint16_t>::max()
                             : value.get<int64_t>() >= 0 && value.get<int64_t>() <= std::numeric_limits<uint16_t>::max();
    if (!inRange)
        throw ConnectionDecodingError(ConnectionDecodingError::Kind::dataCorrupted, key,
                                      "The port \"" + key + "\" is not between 0 and 65535.");
    // The range check above makes this conversion exact.
    return static_cast<uint16_t>(value.get<int64_t>());
}

int64_t requireInt64(const nlohmann::json& object, const std::string& key) {
    const auto& value = require(object, key);
    // An unsigned value above INT64_MAX, such as 2^63, fails as corrupted rather than wrapping to
    // a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<uint64_t>();
        if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(number);
        throw ConnectionDecodingError(ConnectionDecodingError::Kind::dataCorrupted, key,
                                      "The number \"" + key + "\" does not fit a signed 64-bit integer.");
    }
    if (value.is_number_integer()) return value.get<int64_t>();
    // Floats, strings and every other non-integer end here.
    mismatch(key, "an integer");
}

const nlohmann::json& requireObject(const nlohmann::json& object, const std::string& key) {
    const auto& value = require(object, key);
    if (!value.is_object()) mismatch(key, "an object");
    return value;
}

const nlohmann::json& requireArray(const nlohmann::json& object, const std::string& key) {
    const auto& value = require(object, key);
    if (!value.is_array()) mismatch(key, "an array");
    return value;
}

std::optional<bool> optionalBool(const nlohmann::json& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_boolean()) mismatch(key, "a Boolean");
    return found->get<bool>();
}

}  // namespace JSONMember
