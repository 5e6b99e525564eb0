#pragma once

#include "Routes/CancellationToken.h"
#include "Routes/GuardedDescriptor.h"
#include "SSH/SSHHostKeyPolicy.h"
#include "SSH/SSHTunnel.h"
#include "SSH/SSHTunnelStateBox.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct ssh_session_struct;
struct ssh_channel_struct;

// The state one SSH tunnel shares between its own thread, the caller of SSHTunnel::open() and the
// engine threads using its transport. libssh sessions are not thread-safe, so only the tunnel's
// thread touches the session and the channel: it runs the handshake, then moves bytes between the
// channel and a bounded inbound buffer, and makes the writes handed to it. Other threads meet it
// only through `mutex_`, which is never held across a libssh call, a system call or a callback.
class SSHTunnelSession : public std::enable_shared_from_this<SSHTunnelSession> {
public:
    static constexpr size_t inboundCapacity = 256 * 1024;
    static constexpr size_t receiveChunk = 32 * 1024;

    SSHTunnelSession(SSHTunnelDestination destination, std::string password, SSHHostKeyPolicy policy, double timeout);
    ~SSHTunnelSession();
    SSHTunnelSession(const SSHTunnelSession&) = delete;
    SSHTunnelSession& operator=(const SSHTunnelSession&) = delete;

    SSHTunnelStateBox& stateBox() { return box_; }

    // Starts the tunnel's thread, then waits until the channel is open, the handshake failed, the
    // time-out passed or `cancellation` fired; the last two abandon the tunnel. Throws on failure.
    void openAndWait(const std::shared_ptr<CancellationToken>& cancellation);

    size_t read(size_t minimumLength, size_t maximumLength, uint8_t* buffer);
    void writePiece(const uint8_t* data, size_t length);  // blocks until the tunnel's thread wrote it
    void stop();  // closes channel and session on the tunnel's thread; never blocks

    static int activeThreads();

private:
    struct Abandoned {};

    void run();
    void handshake();
    void settleHandshake(std::exception_ptr failure);
    void throwIfAbandoned();
    [[noreturn]] void throwLibraryFailure();
    int connectSocket();
    void exchange();
    void endWith(std::exception_ptr terminal);
    void teardown();
    void abandon(std::exception_ptr reason);
    void interrupt();
    void wake();
    void drainWake();

    const SSHTunnelDestination destination_;
    const std::string password_;
    const SSHHostKeyPolicy policy_;
    const std::chrono::steady_clock::time_point deadline_;
    SSHTunnelStateBox box_;
    int wakeDescriptor_ = -1;  // eventfd that interrupts the tunnel thread's waits

    // Tunnel thread only.
    ssh_session_struct* session_ = nullptr;
    ssh_channel_struct* channel_ = nullptr;
    std::vector<uint8_t> scratch_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::shared_ptr<GuardedDescriptor> socket_;  // the TCP socket (libssh owns a duplicate of it)
    bool handshakeSettled_ = false;
    std::exception_ptr handshakeError_;
    bool abandoned_ = false;
    std::exception_ptr abandonReason_;
    bool stopRequested_ = false;
    bool finished_ = false;
    std::exception_ptr terminal_;
    std::vector<uint8_t> inbound_;
    size_t inboundStart_ = 0;
    size_t inboundEnd_ = 0;
    bool readPending_ = false;
    bool waitingForRoom_ = false;
    const uint8_t* writeData_ = nullptr;
    size_t writeLength_ = 0;
    bool writeRequested_ = false;
    bool writeTaken_ = false;
    bool writeDone_ = false;
    std::exception_ptr writeError_;
};
