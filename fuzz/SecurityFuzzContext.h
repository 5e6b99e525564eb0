#pragma once

// What the fuzz targets share: the input as the server's stream, and for the sign-in targets a
// security context.
#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"
#include "Security/VNCSecurityContext.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace SecurityFuzz {

// Serves the input as everything the server says; writes go nowhere.
class InputTransport final : public VNCTransport {
public:
    // `largestRead` hands the input out in pieces no longer than that.
    InputTransport(const uint8_t* data, size_t size, size_t largestRead = SIZE_MAX)
        : data_(data), size_(size), largestRead_(largestRead) {}
    bool isTransportReady() const override { return true; }
    VNCTransportState transportState() const override { return VNCTransportState::ready(); }
    void setTransportStateHandler(StateHandler) override {}
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override {}
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override {
        const size_t count = std::min({maximumLength, size_ - position_, std::max(minimumLength, largestRead_)});
        if (count == 0 || count < minimumLength) throw VNCError::connection(VNCConnectionError::Kind::closed);
        std::memcpy(buffer, data_ + position_, count);
        position_ += count;
        return count;
    }
    void writeTransport(std::span<const uint8_t>) override {}

private:
    const uint8_t* data_;
    size_t size_;
    size_t largestRead_;
    size_t position_ = 0;
};

// A security context over the input, with a fixed credential and, when asked for, an upgrade hook that
// returns the same transport, so the bytes after the upgrade feed the sub-authentication.
class FuzzContext final : public VNCSecurityContext {
public:
    FuzzContext(std::shared_ptr<VNCTransport> transport, std::shared_ptr<VNCCredential> credential, bool hasProvider = false)
        : connection_(std::move(transport)), credential_(std::move(credential)), hasProvider_(hasProvider) {}

    TransportNetworkConnection& securityConnection() override { return connection_; }
    VNCLogger& securityLogger() override { return logger_; }
    const VNCProtocol::ProtocolVersion& securityAgreedProtocolVersion() const override { return version_; }
    const std::string& securityHostname() const override { return hostname_; }
    std::shared_ptr<VNCCredential> askDelegateForCredential(VNCAuthenticationType) override {
        if (!credential_) throw VNCError::authentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided);
        return credential_;
    }
    bool hasTLSUpgradeProvider() const override { return hasProvider_; }
    std::shared_ptr<VNCTransport> upgradeTransport(std::shared_ptr<VNCTransport> transport, const std::string&) override {
        return hasProvider_ ? transport : nullptr;
    }
    void setOfferedVeNCryptSubtypes(std::vector<uint32_t> subtypes) override { offered_ = std::move(subtypes); }

private:
    TransportNetworkConnection connection_;
    std::shared_ptr<VNCCredential> credential_;
    bool hasProvider_;
    std::vector<uint32_t> offered_;
    VNCCustomLogger logger_{nullptr, nullptr, nullptr, nullptr};
    VNCProtocol::ProtocolVersion version_ = VNCProtocol::ProtocolVersion::make(3, 8);
    std::string hostname_ = "fuzz.example";
};

}  // namespace SecurityFuzz
