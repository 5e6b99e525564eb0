/*
 * Builds the hooks that VNCConnection calls to upgrade a connection to TLS. Each hook wraps the
 * transport it is given in a TLSTransport for the host name, with either full certificate
 * verification or none.
 */
#include "TLS/VeNCryptPolicy.h"

#include "TLS/TLSTransport.h"

namespace VeNCryptPolicy {

TLSConfiguration tlsConfiguration() { return {TLSConfiguration::CertificateVerification::full}; }

TLSConfiguration trustingConfiguration() { return {TLSConfiguration::CertificateVerification::none}; }

VNCConnection::TLSUpgradeProvider upgrade(bool trustingAnyCertificate) {
    return upgrade(trustingAnyCertificate ? trustingConfiguration() : tlsConfiguration());
}

VNCConnection::TLSUpgradeProvider upgrade(const TLSConfiguration& configuration) {
    // The lambda captures the configuration by value, so the hook keeps its own copy after the
    // caller's configuration is gone.
    return [configuration](std::shared_ptr<VNCTransport> transport,
                           const std::string& hostname) -> std::shared_ptr<VNCTransport> {
        return TLSTransport::wrapping(std::move(transport), hostname, configuration);
    };
}

}  // namespace VeNCryptPolicy
