#pragma once

#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"
#include "ScriptedServerTransport.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Answers credential requests with a fixed credential and records what happened to the connection.
class RecordingDelegate final : public VNCConnectionDelegate {
public:
    explicit RecordingDelegate(std::shared_ptr<VNCCredential> credential) : credential_(std::move(credential)) {}

    void connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) override {
        {
            std::lock_guard lock(mutex_);
            states_.push_back(state);
        }
        changed_.notify_all();
    }
    void connectionCredentialFor(VNCConnection&, VNCAuthenticationType type,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override {
        {
            std::lock_guard lock(mutex_);
            askedTypes_.push_back(type);
        }
        completion(credential_);
    }
    void connectionDidCreateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&) override {}
    void connectionDidResizeFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&) override {}
    void connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&, uint16_t, uint16_t,
                                        uint16_t, uint16_t) override {
        {
            std::lock_guard lock(mutex_);
            ++updates_;
        }
        changed_.notify_all();
    }
    void connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>&) override {}

    // The first state with this status, or none after the wait.
    std::optional<VNCConnectionState> waitFor(VNCConnectionStatus status,
                                              std::chrono::seconds wait = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        std::optional<VNCConnectionState> found;
        changed_.wait_for(lock, wait, [&] {
            for (const auto& state : states_)
                if (state.status == status) return found = state, true;
            return false;
        });
        return found;
    }
    bool waitForFramebufferUpdate(std::chrono::seconds wait = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, wait, [&] { return updates_ > 0; });
    }
    std::vector<VNCAuthenticationType> askedTypes() const {
        std::lock_guard lock(mutex_);
        return askedTypes_;
    }

private:
    std::shared_ptr<VNCCredential> credential_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<VNCConnectionState> states_;
    std::vector<VNCAuthenticationType> askedTypes_;
    int updates_ = 0;
};

// Collects the engine's log lines. The lines outlive this object, since engine threads may still log
// after a test has let go of its connection.
class CapturedLog {
public:
    std::shared_ptr<VNCLogger> logger() {
        auto keep = [lines = lines_](const std::string& line) {
            std::lock_guard lock(lines->mutex);
            lines->lines.push_back(line);
        };
        return std::make_shared<VNCCustomLogger>(keep, keep, keep, keep);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(lines_->mutex);
        return lines_->lines;
    }
    bool contains(const std::string& line) const {
        const auto all = lines();
        return std::find(all.begin(), all.end(), line) != all.end();
    }

private:
    struct Lines {
        std::mutex mutex;
        std::vector<std::string> lines;
    };
    std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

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
    // Ends the connection and destroys it here, so its destructor joins the engine's threads and none
    // outlives the test.
    ~ScriptedConnection() {
        connection->disconnect();
        delegate->waitFor(VNCConnectionStatus::disconnected);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (connection.use_count() > 1 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        connection.reset();
    }

    // Ends with the error's text, or "" when the connection ended without one or did not end.
    std::string waitForErrorText() {
        auto end = delegate->waitFor(VNCConnectionStatus::disconnected);
        return end ? end->errorDescription() : "(did not end)";
    }
    template <typename Error>
    const Error* waitForError(std::exception_ptr& keep) {
        auto end = delegate->waitFor(VNCConnectionStatus::disconnected);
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
