#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

class DescriptorTransport;
class VNCDispatchQueue;

// Listens on a TCP port for one VNC server that calls in (a "listening viewer"), and hands that
// connection over as a DescriptorTransport.
//
// Threads: the constructor binds on the caller's thread, so `port()` is known at once. accept() blocks
// its caller while the poll/accept loop runs on the listener's own serial queue. cancel() may come
// from any thread, any number of times, and never blocks: it wakes the wait through a private socket
// pair, and the descriptors are closed on the queue once any wait has returned.
class ReverseConnectionListener {
public:
    static constexpr uint16_t defaultPort = 5500;

    class Failure : public std::exception {
    public:
        enum class Kind { cannotCreateSocket, cannotBind, cannotListen, cannotResolveBoundPort, acceptFailed, cancelled };

        static Failure make(Kind kind, int errorNumber = 0, uint16_t port = 0);

        Kind kind() const { return kind_; }
        int errorNumber() const { return errno_; }
        uint16_t port() const { return port_; }

        // The text the session shows for it.
        const char* what() const noexcept override { return text_.c_str(); }

    private:
        Failure(Kind kind, int errorNumber, uint16_t port);
        Kind kind_;
        int errno_;
        uint16_t port_;
        std::string text_;
    };

    // Binds `address` (dotted IPv4; "0.0.0.0" is every interface) and `port` (0 lets the system choose).
    ReverseConnectionListener(uint16_t port, const std::string& address, int backlog);
    ~ReverseConnectionListener();  // cancels, and closes the descriptors
    ReverseConnectionListener(const ReverseConnectionListener&) = delete;
    ReverseConnectionListener& operator=(const ReverseConnectionListener&) = delete;

    uint16_t port() const { return port_; }

    // The first server that connects. Called once. Throws Failure (cancelled when cancel() came first).
    std::shared_ptr<DescriptorTransport> accept();

    void cancel();

private:
    int waitForCaller();
    void closeDescriptors();

    uint16_t port_ = 0;
    int listenDescriptor_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::mutex lock_;  // guards cancelled_ and descriptorsClosed_
    bool cancelled_ = false;
    bool descriptorsClosed_ = false;
    std::unique_ptr<VNCDispatchQueue> queue_;
};
