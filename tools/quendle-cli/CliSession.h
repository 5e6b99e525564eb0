#pragma once

#include "Connection/VNCConnection.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Drives one VNCConnection for a command-line tool: answers credential requests from the
// environment (QUENDLE_PASSWORD, QUENDLE_USERNAME) or a prompt on the terminal, and tracks when
// the framebuffer has been covered completely by updates.
class CliSession final : public VNCConnectionDelegate, public std::enable_shared_from_this<CliSession> {
public:
    static std::shared_ptr<CliSession> create(VNCConnectionSettings settings, std::shared_ptr<VNCLogger> logger);

    const std::shared_ptr<VNCConnection>& connection() const { return connection_; }

    // Waits until the framebuffer has been completely drawn once, the connection ended, or the
    // deadline passed. Returns true only in the first case.
    bool waitForCompleteFramebuffer(std::chrono::steady_clock::time_point deadline);
    // Waits until the connection has ended or the deadline passed; returns whether it ended.
    bool waitForEnd(std::chrono::steady_clock::time_point deadline);

    bool hasEnded() const;
    // When the server's first framebuffer arrived, the end of the handshake; none before.
    std::optional<std::chrono::steady_clock::time_point> framebufferCreatedAt() const;
    VNCConnectionState finalState() const;

    void connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) override;
    void connectionCredentialFor(VNCConnection&, VNCAuthenticationType type,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override;
    void connectionDidCreateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& framebuffer) override;
    void connectionDidResizeFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& framebuffer) override;
    void connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& framebuffer, uint16_t x,
                                        uint16_t y, uint16_t width, uint16_t height) override;
    void connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>&) override {}

private:
    explicit CliSession(std::shared_ptr<VNCConnection> connection) : connection_(std::move(connection)) {}
    void resetCoverage(const std::shared_ptr<VNCFramebuffer>& framebuffer);
    void updateDidFinish();

    std::shared_ptr<VNCConnection> connection_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<VNCConnectionState> finalState_;
    std::optional<std::chrono::steady_clock::time_point> framebufferCreatedAt_;
    std::shared_ptr<VNCFramebuffer> coveredFramebuffer_;
    std::vector<uint8_t> covered_;  // one byte per pixel of the current framebuffer
    size_t uncovered_ = 0;
    bool complete_ = false;
};

// Reads a secret from the terminal without echo; none when there is no terminal.
std::optional<std::string> promptOnTerminal(const std::string& prompt, bool echo);
