#pragma once

#include "Connection/VNCCredential.h"
#include "Protocol/VNCProtocol.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TransportNetworkConnection;
class VNCLogger;
class VNCTransport;

// What a security method may use of its connection during the handshake. Implemented by
// VNCConnection; called only on the handshake thread.
class VNCSecurityContext {
public:
    virtual ~VNCSecurityContext() = default;

    virtual TransportNetworkConnection& securityConnection() = 0;
    virtual VNCLogger& securityLogger() = 0;
    virtual const VNCProtocol::ProtocolVersion& securityAgreedProtocolVersion() const = 0;
    virtual const std::string& securityHostname() const = 0;

    // Suspends until the delegate answers; throws authentication(.noAuthenticationDataProvided)
    // when there is no delegate or no credential.
    virtual std::shared_ptr<VNCCredential> askDelegateForCredential(VNCAuthenticationType type) = 0;

    // VeNCrypt: the upgrade hook (none when not set), recording the subtypes offered.
    virtual bool hasTLSUpgradeProvider() const = 0;
    virtual std::shared_ptr<VNCTransport> upgradeTransport(std::shared_ptr<VNCTransport> transport,
                                                           const std::string& hostname) = 0;
    virtual void setOfferedVeNCryptSubtypes(std::vector<uint32_t> subtypes) = 0;
};

// Each method runs its exchange and leaves the security result for the caller to read.
namespace VNCSecurityMethods {
void authenticateVNC(VNCSecurityContext& context);
void authenticateAppleRemoteDesktop(VNCSecurityContext& context);
void authenticateUltraVNCMSLogonII(VNCSecurityContext& context);
void negotiateVeNCrypt(VNCSecurityContext& context);
}  // namespace VNCSecurityMethods
