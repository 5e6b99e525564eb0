#pragma once

#include <atomic>

#include "Routes/GuardedDescriptor.h"
#include "Transport/VNCSocketReader.h"
#include "Transport/VNCTransport.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// A VNCTransport over a connected stream socket (an accepted reverse connection, or any descriptor a
// route hands over). Reads are buffered: a small read served from bytes already received costs no
// system call, and a read that has to wait asks the kernel for as much as fits at once. Every send
// uses MSG_NOSIGNAL, so a peer that has gone away gives an error instead of SIGPIPE.
//
// Threads: readTransport and writeTransport block the calling thread (never the UI thread). One read
// and one write may run at the same time; further reads or writes wait their turn, so the bytes of
// each write go out contiguously. cancelTransport() may come from any thread and never blocks: it
// shuts the socket down to wake blocked calls, and the descriptor is closed once the last call returns.
class DescriptorTransport final : public VNCTransport, public std::enable_shared_from_this<DescriptorTransport> {
public:
    using SyscallHook = std::function<void(int32_t descriptor)>;

    class Failure : public std::exception {
    public:
        enum class Kind { truncated, io, closed };

        static Failure truncated(size_t received, size_t expected);
        static Failure io(int errorNumber);
        static Failure closed();

        Kind kind() const { return kind_; }
        size_t received() const { return received_; }
        size_t expected() const { return expected_; }
        int errorNumber() const { return errno_; }
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        Failure(Kind kind, size_t received, size_t expected, int errorNumber);
        Kind kind_;
        size_t received_ = 0;
        size_t expected_ = 0;
        int errno_ = 0;
        std::string text_;
    };

    static constexpr size_t readBufferSize = 64 * 1024;
    // Reads of at least this much go straight to the caller's memory when nothing is buffered.
    static constexpr size_t directReadThreshold = 8 * 1024;

    // Owns `descriptor` from now on. `beforeEachSyscall` (tests only) runs just before every recv and send.
    explicit DescriptorTransport(int descriptor, SyscallHook beforeEachSyscall = nullptr);
    ~DescriptorTransport() override;

    bool isTransportReady() const override;
    VNCTransportState transportState() const override;
    void setTransportStateHandler(StateHandler handler) override;
    void startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) override;
    void cancelTransport() override;
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override;
    // The bytes received but not yet read, for use in place; from the reading thread only.
    std::span<const uint8_t> bufferedBytes() override { return reader_.buffered(); }
    void consumeBuffered(size_t length) override { reader_.consume(length); }
    void writeTransport(std::span<const uint8_t> data) override;

    const std::shared_ptr<GuardedDescriptor>& socket() const { return socket_; }

private:
    mutable std::mutex lock_;  // guards stateHandler_ and the change of cancelled_
    StateHandler stateHandler_;
    std::atomic<bool> cancelled_{false};  // read without the lock on every read

    const std::shared_ptr<GuardedDescriptor> socket_;
    const SyscallHook beforeEachSyscall_;

    std::mutex readMutex_;  // one read at a time; guards the reader
    VNCSocketReader reader_;

    std::mutex writeMutex_;  // one write at a time
};
