#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Names of RFB security types, and the explanation shown when client and server cannot agree on a
// way of signing in. Stateless; any thread.
namespace SecurityTypeCatalogue {

std::optional<std::string> name(uint32_t securityType);
// "30 (Apple Remote Desktop)", or "7 (not recognised)".
std::string describe(uint32_t securityType);
// Takes the security types the server offered, in the server's order.
std::string explainRefusal(const std::vector<uint32_t>& offered);

}  // namespace SecurityTypeCatalogue
