#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"
#include "Security/VNCSecurityContext.h"
#include "Security/VeNCrypt.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>
#include <limits>

namespace {

void appendUInt32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

std::string listOfNumbers(const std::vector<uint32_t>& numbers) {
    std::string list = "[";
    for (size_t i = 0; i < numbers.size(); ++i) {
        if (i) list += ", ";
        list += std::to_string(numbers[i]);
    }
    return list + "]";
}

void writeByte(TransportNetworkConnection& connection, uint8_t byte) { connection.write(std::span(&byte, 1)); }

// User name and password with their 32-bit lengths in front, in one write; no terminator.
void authenticatePlain(VNCSecurityContext& context) {
    auto credential = context.askDelegateForCredential(VNCAuthenticationType::ultraVNCMSLogonII);
    const auto* login = dynamic_cast<const VNCUsernamePasswordCredential*>(credential.get());
    constexpr size_t limit = std::numeric_limits<uint32_t>::max();
    if (!login || login->username.size() > limit || login->password.size() > limit) {
        throw VNCError::authentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided);
    }
    std::vector<uint8_t> message;
    message.reserve(8 + login->username.size() + login->password.size());
    appendUInt32(message, static_cast<uint32_t>(login->username.size()));
    appendUInt32(message, static_cast<uint32_t>(login->password.size()));
    message.insert(message.end(), login->username.begin(), login->username.end());
    message.insert(message.end(), login->password.begin(), login->password.end());
    context.securityConnection().write(message);
    std::fill(message.begin(), message.end(), uint8_t{0});
}

}  // namespace

void VNCSecurityMethods::negotiateVeNCrypt(VNCSecurityContext& context) {
    using namespace VeNCrypt;
    auto& connection = context.securityConnection();
    auto& logger = context.securityLogger();

    Version server;
    server.major = connection.readUInt8();
    server.minor = connection.readUInt8();
    logger.logDebug([&] { return "VeNCrypt: server offers version " + server.description(); });
    if (server.major == 0 && server.minor >= supportedVersion.minor) {
        writeByte(connection, supportedVersion.major);
        writeByte(connection, supportedVersion.minor);
        logger.logDebug([] { return "VeNCrypt: agreed version " + supportedVersion.description(); });
    } else {
        writeByte(connection, 0);
        writeByte(connection, 0);
        if (server.major == 0) throw Failure::unsupportedVersion(server);
        throw Failure::versionRejected(supportedVersion, server);
    }

    const uint8_t versionAck = connection.readUInt8();
    logger.logDebug([&] { return "VeNCrypt: version ack " + std::to_string(versionAck) + " (zero means accepted)"; });
    if (versionAck != 0) throw Failure::serverRefusedVersion(versionAck);

    const uint8_t count = connection.readUInt8();
    if (count == 0) throw Failure::noSubtypesOffered();
    std::vector<uint32_t> offered(count);
    for (auto& subtype : offered) subtype = connection.readUInt32();
    logger.logDebug([&] { return "VeNCrypt: server offers subtypes " + listOfNumbers(offered); });
    context.setOfferedVeNCryptSubtypes(offered);

    std::optional<VeNCryptSubtype> chosen;
    if (!context.hasTLSUpgradeProvider()) {
        logger.logInfo(
            "VeNCrypt: no TLS provider is set, so none of the subtypes that protect the connection can be completed");
    } else {
        for (auto preferred : subtypePreference) {
            if (std::find(offered.begin(), offered.end(), static_cast<uint32_t>(preferred)) != offered.end()) {
                chosen = preferred;
                break;
            }
        }
    }
    if (!chosen) throw VNCError::authentication(VNCAuthenticationError::Kind::clientCouldNotDecideOnSecurityType);

    logger.logInfo("VeNCrypt: using subtype " + veNCryptSubtypeName(*chosen));
    std::vector<uint8_t> choice;
    appendUInt32(choice, static_cast<uint32_t>(*chosen));
    connection.write(choice);
    logger.logDebug([&] { return "VeNCrypt: chose subtype " + std::to_string(static_cast<uint32_t>(*chosen)); });

    const uint8_t subtypeAck = connection.readUInt8();
    logger.logDebug([&] { return "VeNCrypt: subtype ack " + std::to_string(subtypeAck) + " (one means accepted)"; });
    if (subtypeAck != 1) throw Failure::subtypeRejected(subtypeAck);

    const auto notImplemented = [] { return VNCError(VNCProtocolError::notImplemented("VeNCrypt TLS upgrade")); };
    if (!context.hasTLSUpgradeProvider()) throw notImplemented();
    logger.logInfo("VeNCrypt: upgrading the connection to TLS");
    auto upgraded = context.upgradeTransport(connection.transport(), context.securityHostname());
    // A provider removed after the check above answers with no transport.
    if (!upgraded) throw notImplemented();
    connection.replaceTransport(std::move(upgraded));
    logger.logInfo("VeNCrypt: TLS established");

    switch (*chosen) {
    case VeNCryptSubtype::x509Vnc: VNCSecurityMethods::authenticateVNC(context); break;
    case VeNCryptSubtype::x509Plain: authenticatePlain(context); break;
    default: break;
    }
}
