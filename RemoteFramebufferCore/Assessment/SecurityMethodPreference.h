#pragma once

#include <optional>
#include <vector>

#include "Security/VNCSecurityType.h"

// The application's choice among the security methods the engine can run for what a server offers.
// Installed as the engine's security-type chooser. Stateless; any thread.
namespace SecurityMethodPreference {

// No authentication whenever offered; otherwise, without a user name, VNC authentication before Apple
// Remote Desktop before MS-Logon II, and with one, Apple Remote Desktop before MS-Logon II before VNC
// authentication. Never VeNCrypt: none leaves the engine to its own order, which picks VeNCrypt
// when a TLS upgrade is installed, so it is used only when nothing else is offered.
std::optional<VNCSecurityMethod> choose(const std::vector<VNCSecurityMethod>& offered, bool hasUsername);

}  // namespace SecurityMethodPreference
