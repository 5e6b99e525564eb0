#pragma once

#include "Connection/VNCConnection.h"
#include "TLS/TLSConfiguration.h"

// The certificate policy of VeNCrypt's TLS upgrade.
namespace VeNCryptPolicy {

// Full verification against the system trust store and the server's name.
TLSConfiguration tlsConfiguration();
// No certificate verification.
TLSConfiguration trustingConfiguration();

// The hook for VNCConnection::setTLSUpgradeProvider: wraps the connection's transport in a
// TLSTransport for the host name, trusting any certificate only when asked to.
VNCConnection::TLSUpgradeProvider upgrade(bool trustingAnyCertificate);
// The same with a configuration of the caller's (for example one more trusted authority).
VNCConnection::TLSUpgradeProvider upgrade(const TLSConfiguration& configuration);

}  // namespace VeNCryptPolicy
