#pragma once

#include "Routes/CancellationToken.h"
#include "Routes/RepeaterPreamble.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <vector>

class VNCDispatchQueue;
class VNCTCPConnection;

// Opens a TCP connection to a VNC repeater, reads its greeting, sends the block that names the server,
// and hands back the open connection with the repeater relaying: the next bytes on it are the
// server's RFB ProtocolVersion.
//
// Threads: every operation blocks the calling thread (never the UI thread) until it settles. The
// connection's state changes arrive on `queue`; deadlines fire on one process-wide timer queue; a
// CancellationToken may abandon any wait from another thread, which then fails with OperationCancelled.
class RepeaterTransport {
public:
    static constexpr std::chrono::seconds connectionTimeout{15};
    static constexpr double bannerTimeout = 15.0;
    static constexpr double pathWaitingLimit = 15.0;

    class Failure : public std::exception {
    public:
        enum class Kind { invalidPort, timedOutAwaitingBanner, pathNeverBecameReady, closedDuringPreamble, noBanner };

        static Failure invalidPort(uint16_t port);
        static Failure timedOutAwaitingBanner(double seconds);
        static Failure pathNeverBecameReady(double seconds, std::exception_ptr lastReason);
        static Failure closedDuringPreamble();
        static Failure noBanner();

        Kind kind() const { return kind_; }
        uint16_t port() const { return port_; }
        double seconds() const { return seconds_; }
        const std::exception_ptr& lastReason() const { return lastReason_; }

        std::string localizedDescription() const { return text_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        explicit Failure(Kind kind);
        void finish();
        Kind kind_;
        uint16_t port_ = 0;
        double seconds_ = 0;
        std::exception_ptr lastReason_;
        std::string text_;
    };

    // Validates the port and the block before opening anything, then connects (connectionTimeout),
    // reads the greeting within `timeout` seconds, refuses a plain VNC server, and sends the block.
    // Returns the ready connection with no state handler installed. Any failure after the connection
    // was created cancels it; the failure is thrown unchanged.
    static std::shared_ptr<VNCTCPConnection> connect(const std::string& host, uint16_t port,
                                                     const RepeaterPreamble::Mode& mode, double timeout,
                                                     const std::shared_ptr<VNCDispatchQueue>& queue,
                                                     const std::shared_ptr<CancellationToken>& cancellation = nullptr);

    // The greeting and the block on a connection that is already ready.
    static void performPreamble(const std::shared_ptr<VNCTCPConnection>& connection, std::span<const uint8_t> block,
                                double timeout, const std::shared_ptr<CancellationToken>& cancellation = nullptr);

    // Starts `connection` on `queue` and waits until it is ready.
    static void start(const std::shared_ptr<VNCTCPConnection>& connection, const std::shared_ptr<VNCDispatchQueue>& queue,
                      const std::shared_ptr<CancellationToken>& cancellation = nullptr);

    // Exactly `count` bytes within `timeout` seconds. A deadline that passes cancels the connection.
    static std::vector<uint8_t> receiveExactly(size_t count, const std::shared_ptr<VNCTCPConnection>& connection,
                                               double timeout,
                                               const std::shared_ptr<CancellationToken>& cancellation = nullptr);

    static void send(std::span<const uint8_t> bytes, const std::shared_ptr<VNCTCPConnection>& connection,
                     const std::shared_ptr<CancellationToken>& cancellation = nullptr);
};
