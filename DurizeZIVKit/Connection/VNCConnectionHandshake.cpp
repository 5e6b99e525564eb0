// The handshake of VNCConnection: protocol version, security negotiation with the sign-in and its
// wait for the delegate's credential, ClientInit and ServerInit.
#include "Connection/VNCConnection.h"

#include "Logging/VNCLogger.h"

#include <array>
#include <condition_variable>
#include <mutex>

namespace {

// Runs one read or write of a handshake phase; its failure becomes closedDuringHandshake.
template <typename Operation>
auto inPhase(const char* phase, Operation&& operation) -> decltype(operation()) {
    try {
        return operation();
    } catch (...) {
        throw VNCConnectionError::closedDuringHandshake(phase, std::current_exception());
    }
}

std::string listOfTypeNames(const std::vector<uint32_t>& types) {
    std::string list = "[";
    for (size_t i = 0; i < types.size(); ++i) {
        if (i) list += ", ";
        list += VNCProtocol::securityTypeName(VNCProtocol::securityTypeInList(types[i]));
    }
    return list + "]";
}

}  // namespace

struct VNCConnection::CredentialWait {
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
    bool abandoned = false;
    std::shared_ptr<VNCCredential> credential;
};

void VNCConnection::runHandshake() {
    auto& connection = networkConnection();
    using namespace VNCProtocol;

    const auto greeting = inPhase("Receive Protocol Version", [&] {
        std::array<uint8_t, 12> bytes;
        connection.readExact(bytes);
        return bytes;
    });
    // A repeater waits for an ID or a target after its greeting; answering it as a server would
    // stall until a time-out, so the connection ends here with what to change.
    if (ProtocolVersion::isRepeaterGreeting(greeting))
        throw VNCError(VNCProtocolError::simple(VNCProtocolError::Kind::repeaterGreeting));
    const ProtocolVersion serverVersion = inPhase("Receive Protocol Version", [&] {
        auto parsed = ProtocolVersion::parse(greeting);
        if (!parsed) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
        return *parsed;
    });
    logger_->logDebug([&] { return "Received Server Protocol Version: " + serverVersion.protocolVersion; });
    serverProtocolVersion_ = serverVersion;
    isAppleRemoteDesktopServer_ = serverVersion.majorVersion == 3 && serverVersion.minorVersion == 889;

    const auto& maximum = maxSupportedProtocolVersion_;
    const bool answerWithMaximum =
        maximum.majorVersion < serverVersion.majorVersion || maximum.minorVersion < serverVersion.minorVersion;
    const ProtocolVersion agreed = answerWithMaximum ? ProtocolVersion::make(3, 8) : serverVersion;
    inPhase("Send Protocol Version", [&] { connection.write(agreed.data); });
    logger_->logDebug([&] { return "Sent Client Protocol Version: " + agreed.protocolVersion; });
    agreedProtocolVersion_ = agreed;

    negotiateSecurity();

    inPhase("Send Client Init", [&] {
        const uint8_t shared = settings.isShared ? 1 : 0;
        connection.write(std::span(&shared, 1));
    });
    logger_->logDebug([] { return std::string("Sent Client Init"); });

    if (isTightSecurityEnabled_) throw VNCError(VNCProtocolError::notImplemented("Tight Security"));
    const ServerInit serverInit = inPhase("Receive Server Init", [&] { return ServerInit::read(connection); });
    logger_->logDebug([&] { return "Received Server Init " + serverInit.description(); });

    const PixelFormat pixelFormat = PixelFormat::forColorDepth(static_cast<uint8_t>(settings.colorDepth));
    {
        std::lock_guard lock(stateLock_);
        serverPixelFormat_ = serverInit.pixelFormat;
        desktopName_ = serverInit.name;
        pixelFormat_ = pixelFormat;
    }
    logger_->logDebug([&] { return "Forcing pixel format: " + pixelFormat.description(); });
    inPhase("Send Set Pixel Format", [&] { connection.write(setPixelFormat(pixelFormat).data); });

    auto advertised = advertisedEncodings(settings.frameEncodings, pixelFormat);
    for (const auto& extension : settings.extensionEncodings()) advertised.push_back(extension);
    const auto encodingsMessage = setEncodings(advertised);
    inPhase("Send Set Encodings", [&] { connection.write(encodingsMessage.data); });

    createFramebuffer(serverInit);
}

void VNCConnection::negotiateSecurity() {
    auto& connection = networkConnection();
    using namespace VNCProtocol;

    auto failWithServerReason = [&] {
        std::optional<std::string> reason;
        try {
            reason = connection.readLengthPrefixedString(VNCStringEncoding::utf8);
        } catch (...) {
        }
        throw VNCError::authentication(VNCAuthenticationError::Kind::serverOfferedNoAuthTypes, reason);
    };

    if (agreedProtocolVersion_.majorVersion == 3 && agreedProtocolVersion_.minorVersion == 3) {
        const uint32_t type = inPhase("Receive Server Chosen Security Type", [&] { return connection.readUInt32(); });
        logger_->logDebug([&] { return "Received Server Chosen Security Type: " + std::to_string(type); });
        {
            std::lock_guard lock(offeredSecurityTypesLock_);
            offeredSecurityTypes_ = {type};
        }
        if (type == 0) failWithServerReason();
        const auto known = type <= 255 ? securityTypeFromNumber(type) : std::nullopt;
        if (!known || *known == SecurityType::invalid) {
            throw VNCError::authentication(VNCAuthenticationError::Kind::clientCouldNotDecideOnSecurityType);
        }
        logger_->logDebug([&] { return "Server Chose Security Type: " + securityTypeName(*known); });
        runSecurityType(*known);
        return;
    }

    const uint8_t count = inPhase("Receive Number of Security Types", [&] {
        uint8_t n = 0;
        if (connection.readChunk(1, 1, &n) != 1) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
        return n;
    });
    logger_->logDebug([&] { return "Reveived Number of Security Types: " + std::to_string(count); });
    if (count == 0) failWithServerReason();

    const std::vector<uint8_t> typeBytes = inPhase("Receive Security Types", [&] { return connection.read(count); });
    const std::vector<uint32_t> offered(typeBytes.begin(), typeBytes.end());
    {
        std::lock_guard lock(offeredSecurityTypesLock_);
        offeredSecurityTypes_ = offered;
    }
    logger_->logDebug([&] { return "Received Security Types: " + listOfTypeNames(offered); });

    const SecurityType chosen = chooseSecurityType(offered);
    inPhase("Send Authentication Data", [&] {
        const uint8_t byte = static_cast<uint8_t>(chosen);
        connection.write(std::span(&byte, 1));
    });
    logger_->logDebug([&] { return "Sent Security Type: " + securityTypeName(chosen); });
    runSecurityType(chosen);
}

VNCProtocol::SecurityType VNCConnection::chooseSecurityType(const std::vector<uint32_t>& offeredNumbers) {
    using namespace VNCProtocol;
    std::vector<SecurityType> offered;
    for (uint32_t n : offeredNumbers) offered.push_back(securityTypeInList(n));
    auto isOffered = [&](SecurityType t) { return std::find(offered.begin(), offered.end(), t) != offered.end(); };

    SecurityTypeChooser chooser;
    bool hasUpgrade;
    {
        std::lock_guard lock(hooksMutex_);
        chooser = securityTypeChooser_;
        hasUpgrade = static_cast<bool>(tlsUpgradeProvider_);
    }
    if (chooser) {
        std::vector<VNCSecurityMethod> methods;
        for (auto type : offered)
            if (auto method = securityMethod(type)) methods.push_back(*method);
        if (auto choice = chooser(methods);
            choice && std::find(methods.begin(), methods.end(), *choice) != methods.end()) {
            logger_->logDebug([&] { return "Embedder chose Security Type: " + securityMethodName(*choice); });
            return securityType(*choice);
        }
    }
    if (hasUpgrade && isOffered(SecurityType::veNCrypt)) return SecurityType::veNCrypt;
    for (auto type : {SecurityType::none, SecurityType::diffieHellman, SecurityType::ultraVNCMSLogonII, SecurityType::vnc})
        if (isOffered(type)) return type;
    throw VNCError::authentication(VNCAuthenticationError::Kind::clientCouldNotDecideOnSecurityType);
}

void VNCConnection::runSecurityType(VNCProtocol::SecurityType type) {
    using VNCProtocol::SecurityType;
    {
        std::lock_guard lock(negotiatedSecurityMethodLock_);
        negotiatedSecurityMethod_ = securityMethod(type);
    }
    switch (type) {
    case SecurityType::none:
        if (agreedProtocolVersion_.isBelow38()) return;
        break;
    case SecurityType::vnc: VNCSecurityMethods::authenticateVNC(*this); break;
    case SecurityType::diffieHellman: VNCSecurityMethods::authenticateAppleRemoteDesktop(*this); break;
    case SecurityType::ultraVNCMSLogonII: VNCSecurityMethods::authenticateUltraVNCMSLogonII(*this); break;
    case SecurityType::veNCrypt: VNCSecurityMethods::negotiateVeNCrypt(*this); break;
    default: break;
    }
    readSecurityResult();
}

void VNCConnection::readSecurityResult() {
    auto& connection = networkConnection();
    const uint32_t value = inPhase("Receive Security Type Result", [&] { return connection.readUInt32(); });
    if (value > 2) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    logger_->logDebug([&] {
        static const char* names[] = {"ok", "failed", "failedTooManyAttempts"};
        return std::string("Received Security Type Result: ") + names[value];
    });
    if (value == 0) return;
    std::optional<std::string> reason;
    if (!agreedProtocolVersion_.isBelow38()) {
        try {
            reason = connection.readLengthPrefixedString(VNCStringEncoding::utf8);
        } catch (...) {
        }
    }
    throw VNCError::authentication(VNCAuthenticationError::Kind::securityHandshakingFailed, reason);
}

std::shared_ptr<VNCCredential> VNCConnection::askDelegateForCredential(VNCAuthenticationType type) {
    auto d = delegate();
    if (!d) throw VNCError::authentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided);
    auto wait = std::make_shared<CredentialWait>();
    {
        std::lock_guard lock(credentialWaitLock_);
        credentialWait_ = wait;
    }
    if (isDisconnectRequested()) wait->abandoned = true;
    d->connectionCredentialFor(*this, type, [wait](std::shared_ptr<VNCCredential> credential) {
        {
            std::lock_guard lock(wait->mutex);
            if (wait->done) return;  // answered once only
            wait->done = true;
            wait->credential = std::move(credential);
        }
        wait->answered.notify_all();
    });
    d.reset();
    std::shared_ptr<VNCCredential> credential;
    {
        std::unique_lock lock(wait->mutex);
        wait->answered.wait(lock, [&] { return wait->done || wait->abandoned; });
        credential = wait->credential;
    }
    {
        std::lock_guard lock(credentialWaitLock_);
        credentialWait_.reset();
    }
    if (!credential || isDisconnectRequested()) {
        throw VNCError::authentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided);
    }
    return credential;
}

void VNCConnection::abandonCredentialWait() {
    std::lock_guard lock(credentialWaitLock_);
    if (!credentialWait_) return;
    {
        std::lock_guard waitLock(credentialWait_->mutex);
        credentialWait_->abandoned = true;
    }
    credentialWait_->answered.notify_all();
}
