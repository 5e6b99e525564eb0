#pragma once

// Sign-ins against a server the test plays over a ScriptedServerTransport: with a whole
// VNCConnection, or with a security type's method alone.

#include "CapturedLog.h"
#include "Connection/VNCConnection.h"
#include "RecordingDelegate.h"
#include "ScriptedServerTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// A security context without a VNCConnection: the method runs on the test's thread against bytes the
// test has already queued.
class ScriptedSecurityContext final : public VNCSecurityContext {
public:
    explicit ScriptedSecurityContext(std::shared_ptr<VNCCredential> credential)
        : credential_(std::move(credential)), logger_(log.logger()) {}

    TransportNetworkConnection& securityConnection() override { return connection_; }
    VNCLogger& securityLogger() override { return *logger_; }
    const VNCProtocol::ProtocolVersion& securityAgreedProtocolVersion() const override { return version_; }
    const std::string& securityHostname() const override { return hostname_; }
    std::shared_ptr<VNCCredential> askDelegateForCredential(VNCAuthenticationType type) override {
        askedTypes.push_back(type);
        if (!credential_) throw VNCError::authentication(VNCAuthenticationError::Kind::noAuthenticationDataProvided);
        return credential_;
    }
    bool hasTLSUpgradeProvider() const override { return false; }
    std::shared_ptr<VNCTransport> upgradeTransport(std::shared_ptr<VNCTransport>, const std::string&) override {
        return nullptr;
    }
    void setOfferedVeNCryptSubtypes(std::vector<uint32_t>) override {}

    CapturedLog log;
    std::shared_ptr<ScriptedServerTransport> server = std::make_shared<ScriptedServerTransport>();
    std::vector<VNCAuthenticationType> askedTypes;

private:
    std::shared_ptr<VNCCredential> credential_;
    std::shared_ptr<VNCLogger> logger_;
    TransportNetworkConnection connection_{server};
    VNCProtocol::ProtocolVersion version_ = VNCProtocol::ProtocolVersion::make(3, 8);
    std::string hostname_ = "server.example";
};

// One VNCConnection over a ScriptedServerTransport; the test plays the server on its own thread.
struct ScriptedConnection {
    explicit ScriptedConnection(std::shared_ptr<VNCCredential> credential, std::string hostname = "server.example")
        : delegate(std::make_shared<RecordingDelegate>(std::move(credential))) {
        VNCConnectionSettings settings;
        settings.hostname = std::move(hostname);
        settings.isDebugLoggingEnabled = true;
        connection = VNCConnection::create(settings, log.logger());
        connection->setDelegate(delegate);
        connection->setTransportProvider([t = transport](const std::string&, uint16_t) { return t; });
    }
    ~ScriptedConnection() { endAndRelease(connection, *delegate); }

    // Ends with the error's text, or "" when the connection ended without one or did not end.
    std::string waitForErrorText() {
        auto end = delegate->waitForStatus(VNCConnectionStatus::disconnected);
        return end ? end->errorDescription() : "(did not end)";
    }
    template <typename Error>
    const Error* waitForError(std::exception_ptr& keep) {
        auto end = delegate->waitForStatus(VNCConnectionStatus::disconnected);
        if (!end || !end->error) return nullptr;
        keep = end->error;
        try {
            std::rethrow_exception(keep);
        } catch (const Error& error) {
            return &error;
        } catch (...) {
            return nullptr;
        }
    }

    CapturedLog log;
    std::shared_ptr<ScriptedServerTransport> transport = std::make_shared<ScriptedServerTransport>();
    std::shared_ptr<RecordingDelegate> delegate;
    std::shared_ptr<VNCConnection> connection;
};

// Server-side steps of an RFB 3.8 handshake.
namespace ScriptedServer {

// Sends the version and the offer; returns the security type byte the client chose (0 if none came).
inline uint8_t offerSecurityTypes(ScriptedServerTransport& server, std::vector<uint8_t> types) {
    server.sendString("RFB 003.008\n");
    auto version = server.nextWrite();
    EXPECT_EQ(version.value_or(std::vector<uint8_t>{}).size(), 12u);
    server.send({static_cast<uint8_t>(types.size())});
    server.send(types);
    auto chosen = server.nextWrite();
    return chosen && chosen->size() == 1 ? (*chosen)[0] : 0;
}

inline void sendSecurityFailure(ScriptedServerTransport& server, const std::string& reason) {
    server.sendUInt32(1);
    server.sendUInt32(static_cast<uint32_t>(reason.size()));
    server.sendString(reason);
}

// Reads ClientInit and sends a 64×48 ServerInit named "scripted".
inline void sendServerInit(ScriptedServerTransport& server) {
    auto clientInit = server.nextWrite();
    EXPECT_TRUE(clientInit && clientInit->size() == 1);
    server.sendUInt16(64);
    server.sendUInt16(48);
    server.send({32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0});
    const std::string name = "scripted";
    server.sendUInt32(static_cast<uint32_t>(name.size()));
    server.sendString(name);
}

}  // namespace ScriptedServer

}  // namespace testsupport
