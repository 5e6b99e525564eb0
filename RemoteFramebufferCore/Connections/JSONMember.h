#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "Connections/ConnectionDecodingError.h"

// Typed reads of one member of a JSON object, failing the way the saved-connection decoders need:
// a missing member, a null or a wrong type each fail with their own kind.
namespace JSONMember {

const nlohmann::json& require(const nlohmann::json& object, const std::string& key);
std::string requireString(const nlohmann::json& object, const std::string& key);
bool requireBool(const nlohmann::json& object, const std::string& key);
// A JSON integer from 0 to 65535; fractions and numbers out of range fail.
uint16_t requirePort(const nlohmann::json& object, const std::string& key);
// A JSON integer that fits a signed 64-bit value.
int64_t requireInt64(const nlohmann::json& object, const std::string& key);
const nlohmann::json& requireObject(const nlohmann::json& object, const std::string& key);
const nlohmann::json& requireArray(const nlohmann::json& object, const std::string& key);
// Absent or null gives none; any other non-Boolean value fails.
std::optional<bool> optionalBool(const nlohmann::json& object, const std::string& key);

void expectObject(const nlohmann::json& value, const std::string& what);

}  // namespace JSONMember
