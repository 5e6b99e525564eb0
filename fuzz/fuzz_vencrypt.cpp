// Feeds arbitrary server bytes to the VeNCrypt negotiation and the sub-authentication that follows
// it. Every input must end in a return or a thrown error: never a crash, a hang or an unbounded
// allocation. The "TLS" transport the upgrade returns keeps serving the same input, so the bytes after
// the subtype acknowledgement reach the VNC and plain sub-authentications.
// Build: a libFuzzer target linking DurizeZIVKit alone, e.g. quendle_fuzz_target(fuzz_vencrypt fuzz_vencrypt.cpp).
#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"
#include "Security/VNCSecurityContext.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <cstring>

namespace {

class InputTransport final : public VNCTransport {
public:
    InputTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool isTransportReady() const override { return true; }
    VNCTransportState transportState() const override { return VNCTransportState::ready(); }
    void setTransportStateHandler(StateHandler) override {}
    void startTransport(const std::shared_ptr<VNCDispatchQueue>&) override {}
    void cancelTransport() override {}
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override {
        const size_t count = std::min(maximumLength, size_ - position_);
        if (count == 0 || count < minimumLength) throw VNCError::connection(VNCConnectionError::Kind::closed);
        std::memcpy(buffer, data_ + position_, count);
        position_ += count;
        return count;
    }
    void writeTransport(std::span<const uint8_t>) override {}

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

class FuzzContext final : public VNCSecurityContext {
public:
    FuzzContext(std::shared_ptr<VNCTransport> transport, std::shared_ptr<VNCCredential> credential, bool hasProvider)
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

}  // namespace

// The first byte sets whether an upgrade hook exists (bit 0) and which credential the delegate gives
// (bits 1-2: a password, a user name and password, or none).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t selector = data[0];
    std::shared_ptr<VNCCredential> credential;
    switch ((selector >> 1) % 3) {
    case 0: credential = std::make_shared<VNCPasswordCredential>("password"); break;
    case 1: credential = std::make_shared<VNCUsernamePasswordCredential>("user", "password"); break;
    default: break;
    }
    FuzzContext context(std::make_shared<InputTransport>(data + 1, size - 1), credential, selector & 1);
    try {
        VNCSecurityMethods::negotiateVeNCrypt(context);
    } catch (const std::exception&) {
    }
    return 0;
}
