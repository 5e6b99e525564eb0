// Measures how long a key press takes from VNCConnection::keyDown() to the socket of a server on
// loopback: a minimal RFB server in this process completes the handshake, then a reader thread
// timestamps the arrival of every KeyEvent. One key is in flight at a time.
//
// usage: input-latency-bench [--iterations N]
#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"
#include "QuietConnectionDelegate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Loops over partial sends until every byte is out. MSG_NOSIGNAL stops a closed peer from raising
// SIGPIPE, and a zero or failed send throws.
void sendAll(int fd, const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) throw std::runtime_error("send failed");
        sent += size_t(n);
    }
}

// Reads and discards exactly count bytes, throwing if the peer closes or recv fails first.
void receiveExactly(int fd, size_t count) {
    std::vector<uint8_t> buffer(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::recv(fd, buffer.data() + got, count - got, 0);
        if (n <= 0) throw std::runtime_error("receive failed");
        got += size_t(n);
    }
}

// The server side up to the client's first update request: RFB 3.8, security None, a 64×64 screen.
void serveHandshake(int fd) {
    // Each step waits for the client's matching reply before sending the next one.
    const std::string version = "RFB 003.008\n";
    sendAll(fd, std::vector<uint8_t>(version.begin(), version.end()));
    receiveExactly(fd, 12);
    // Offers one security type, type 1.
    sendAll(fd, {1, 1});
    receiveExactly(fd, 1);
    // A zero SecurityResult accepts the client.
    sendAll(fd, {0, 0, 0, 0});
    // Reads the client's one-byte shared flag.
    receiveExactly(fd, 1);
    auto format = VNCProtocol::PixelFormat::forColorDepth(24).encode();
    // ServerInit: width and height as big-endian 16-bit values of 64, then the 16-byte pixel
    // format, then a 4-byte name length of 5 and the name itself.
    std::vector<uint8_t> init = {0, 64, 0, 64};
    init.insert(init.end(), format.begin(), format.end());
    init.insert(init.end(), {0, 0, 0, 5, 'b', 'e', 'n', 'c', 'h'});
    sendAll(fd, init);
    // Expects the client to send SetPixelFormat before SetEncodings.
    receiveExactly(fd, 20);  // SetPixelFormat
    // Reads the SetEncodings header: type, padding and a big-endian count of 4-byte encodings. For
    // example, count bytes 0 and 3 mean 12 more bytes.
    std::vector<uint8_t> header(4);
    size_t got = 0;
    while (got < 4) {
        const ssize_t n = ::recv(fd, header.data() + got, 4 - got, 0);
        if (n <= 0) throw std::runtime_error("receive failed");
        got += size_t(n);
    }
    receiveExactly(fd, size_t(header[2] << 8 | header[3]) * 4);  // SetEncodings
    // No framebuffer update is ever sent, so after this the reader treats every byte as part of a
    // key event.
    receiveExactly(fd, 10);                                       // FramebufferUpdateRequest
}

class ConnectedDelegate final : public QuietConnectionDelegate {
public:
    // Stores the latest status under the mutex and wakes waitUntilConnected.
    void connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) override {
        std::lock_guard lock(mutex_);
        status_ = state.status;
        changed_.notify_all();
    }

    // Waits up to 10 s for either connected or disconnected and reports whether the status is
    // connected; a timeout while still connecting gives false.
    bool waitUntilConnected() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] {
            return status_ == VNCConnectionStatus::connected || status_ == VNCConnectionStatus::disconnected;
        });
        return status_ == VNCConnectionStatus::connected;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    VNCConnectionStatus status_ = VNCConnectionStatus::disconnected;
};

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
    // With SIGPIPE ignored, a write to a closed socket fails with an error instead of ending the
    // process.
    std::signal(SIGPIPE, SIG_IGN);
    size_t iterations = 20000;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--iterations" && i + 1 < argc) {
            const std::string value = argv[++i];
            // Rejects a value that is not a number, and zero, with exit status 2; any other
            // argument prints usage and also exits with 2.
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), iterations);
            if (error != std::errc() || iterations == 0) {
                std::fprintf(stderr, "The number of iterations must be a whole number above zero.\n");
                return 2;
            }
        } else {
            std::fprintf(stderr, "usage: input-latency-bench [--iterations N]\n");
            return 2;
        }
    }
    // Warm-up presses are timed but left out of the statistics. With --iterations 100, warmUp is
    // 100 and total is 200; the default gives 20500 presses.
    const size_t warmUp = std::min<size_t>(500, iterations);

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0 so the kernel picks a free loopback port, and getsockname writes it
    // back into address for the client settings.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("listen on loopback");
        return 1;
    }

    const size_t total = warmUp + iterations;
    // arrivals[k] is the time the k-th KeyEvent reached the server; only the reader thread writes
    // it.
    std::vector<Clock::time_point> arrivals(total);
    std::atomic<size_t> arrived{0};
    std::mutex mutex;
    std::condition_variable arrivedSignal;
    std::thread reader([&] {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        try {
            serveHandshake(fd);
            uint8_t buffer[4096];
            size_t partial = 0;  // bytes of the current 8-byte KeyEvent received so far
            // The loop stops after total events, or when the client closes the socket or recv
            // fails.
            while (arrived < total) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                const auto now = Clock::now();
                partial += size_t(n);
                // Counts every complete 8-byte KeyEvent in the bytes received. Two events in one
                // recv get the same time, and a split event counts when its last byte arrives.
                while (partial >= 8) {
                    partial -= 8;
                    // The slot is written before arrived is raised, so once the main thread sees
                    // arrived > i, arrivals[i] is already set.
                    arrivals[arrived.load()] = now;
                    {
                        // Raising the count under the mutex keeps the notify from landing between
                        // the main thread's check and its wait.
                        std::lock_guard lock(mutex);
                        arrived.fetch_add(1);
                    }
                    arrivedSignal.notify_one();
                }
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "server: %s\n", e.what());
        }
        ::close(fd);
    });

    VNCConnectionSettings settings;
    settings.hostname = "127.0.0.1";
    settings.port = ntohs(address.sin_port);
    settings.frameEncodings = {VNCFrameEncodingType::raw};
    auto quiet = [](const std::string&) {};
    auto connection = VNCConnection::create(settings, std::make_shared<VNCCustomLogger>(quiet, quiet, quiet, quiet));
    auto delegate = std::make_shared<ConnectedDelegate>();
    connection->setDelegate(delegate);
    connection->connect();
    if (!delegate->waitUntilConnected()) {
        std::fprintf(stderr, "The benchmark could not connect to its own server.\n");
        connection->disconnect();
        ::shutdown(listener, SHUT_RDWR);
        // The listener shutdown just before this makes a pending accept return if the client never
        // connected, so the join can finish.
        reader.join();
        ::close(listener);
        return 1;
    }

    std::vector<Clock::time_point> starts(total);
    for (size_t i = 0; i < total; ++i) {
        // The start time is taken just before keyDown, so each sample covers keyDown's own work
        // plus the loopback transfer.
        starts[i] = Clock::now();
        connection->keyDown(VNCKeyCode(0x61));
        std::unique_lock lock(mutex);
        // Keeps one key in flight: the loop waits up to 5 s for event i before pressing again.
        if (!arrivedSignal.wait_for(lock, std::chrono::seconds(5), [&] { return arrived.load() > i; })) {
            std::fprintf(stderr, "A key event did not arrive within 5 seconds.\n");
            lock.unlock();
            connection->disconnect();
            reader.join();
            return 1;
        }
    }
    connection->disconnect();
    reader.join();
    ::close(listener);

    std::vector<double> latencies;
    latencies.reserve(iterations);
    // Skips the warm-up indexes and pairs each press with its own arrival.
    for (size_t i = warmUp; i < total; ++i) latencies.push_back(microseconds(arrivals[i] - starts[i]));
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        // Uses index floor(p × n), capped at n − 1. With 20000 latencies, p99 is element 19800 and
        // the median is element 10000.
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * double(latencies.size())))];
    };
    const double mean = std::accumulate(latencies.begin(), latencies.end(), 0.0) / double(latencies.size());
    std::printf("keyDown to server socket over loopback TCP, %zu key presses (after %zu to warm up):\n",
                latencies.size(), warmUp);
    std::printf("  median %.1f µs, p90 %.1f µs, p99 %.1f µs, max %.1f µs, mean %.1f µs\n", percentile(0.5),
                percentile(0.9), percentile(0.99), latencies.back(), mean);
    return 0;
}
