// Updates per second and update-to-screen delay of a continuously changing screen, seen through a
// link with a set round trip: with continuous updates, or with one request per update.
//
// An X client on the server's display paints a square whose colour is the time it was painted
// (milliseconds, 24 bits); the connection reads the square after each update. "delay" is the time
// from painting to the decoded picture; "age" is how old the picture is at any moment (sampled
// every 2 ms), which adds the wait between updates: what a person watching sees. The link is a
// relay in this process that holds every byte for half the round trip in each direction.
//
// usage: update-latency-bench --display :N --port P [--continuous] [--seconds S] [--round-trip-ms MS]
#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"
#include "QuietConnectionDelegate.h"

#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

uint32_t millisecondsNow() {
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

// Forwards one connection to a target port, each chunk held for `delay` before it is passed on.
class DelayRelay {
public:
    DelayRelay(uint16_t targetPort, std::chrono::milliseconds delay) : targetPort_(targetPort), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 1) != 0)
            throw std::runtime_error("relay cannot listen");
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { run(); });
    }
    ~DelayRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        for (int fd : {client_, server_})
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        for (auto& direction : directions_) direction.changed.notify_all();
        acceptor_.join();
        for (auto& t : threads_) t.join();
        for (int fd : {listener_, client_, server_})
            if (fd >= 0) ::close(fd);
    }
    uint16_t port() const { return port_; }

private:
    struct Direction {
        std::mutex lock;
        std::condition_variable changed;
        std::deque<std::pair<Clock::time_point, std::vector<uint8_t>>> queue;
        bool ended = false;
    };

    void run() {
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0) return;
        server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(targetPort_);
        if (::connect(server_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        for (int fd : {client_, server_}) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        threads_.emplace_back([this] { read(client_, directions_[0]); });
        threads_.emplace_back([this] { write(server_, directions_[0]); });
        threads_.emplace_back([this] { read(server_, directions_[1]); });
        threads_.emplace_back([this] { write(client_, directions_[1]); });
    }

    void read(int fd, Direction& direction) {
        std::vector<uint8_t> buffer(256 * 1024);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            std::lock_guard lock(direction.lock);
            if (n <= 0) {
                direction.ended = true;
                direction.changed.notify_all();
                return;
            }
            direction.queue.emplace_back(Clock::now() + delay_, std::vector<uint8_t>(buffer.begin(), buffer.begin() + n));
            direction.changed.notify_all();
        }
    }

    void write(int fd, Direction& direction) {
        std::unique_lock lock(direction.lock);
        for (;;) {
            direction.changed.wait(lock, [&] { return !direction.queue.empty() || direction.ended || stopping_; });
            if (direction.queue.empty()) {
                ::shutdown(fd, SHUT_WR);
                return;
            }
            const auto due = direction.queue.front().first;
            if (Clock::now() < due) {
                direction.changed.wait_until(lock, due);
                continue;
            }
            auto bytes = std::move(direction.queue.front().second);
            direction.queue.pop_front();
            lock.unlock();
            size_t sent = 0;
            while (sent < bytes.size()) {
                const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) return;
                sent += size_t(n);
            }
            lock.lock();
        }
    }

    const uint16_t targetPort_;
    const std::chrono::milliseconds delay_;
    int listener_ = -1, client_ = -1, server_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    Direction directions_[2];
    std::thread acceptor_;
    std::vector<std::thread> threads_;
};

// Paints the time into a square at the top left of the root window, every few milliseconds.
class TimePainter {
public:
    explicit TimePainter(const std::string& displayName) {
        display_ = XOpenDisplay(displayName.c_str());
        if (!display_) throw std::runtime_error("cannot open display " + displayName);
        thread_ = std::thread([this] { run(); });
    }
    ~TimePainter() {
        stopping_ = true;
        thread_.join();
        XCloseDisplay(display_);
    }

private:
    void run() {
        const Window root = DefaultRootWindow(display_);
        GC gc = XCreateGC(display_, root, 0, nullptr);
        while (!stopping_) {
            XSetForeground(display_, gc, millisecondsNow() & 0xFFFFFF);
            XFillRectangle(display_, root, gc, 0, 0, 64, 64);
            XSync(display_, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(4));
        }
        XFreeGC(display_, gc);
    }

    Display* display_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

struct Delegate final : QuietConnectionDelegate {
    void connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) override {
        if (state.status == VNCConnectionStatus::disconnected && state.error)
            std::fprintf(stderr, "update-latency-bench: %s\n", state.errorDescription().c_str());
    }
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

}  // namespace

int main(int argc, char** argv) {
    std::string display;
    int port = 0, seconds = 10, roundTrip = 50;
    bool continuous = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--display") display = value();
        else if (arg == "--port") port = std::stoi(value());
        else if (arg == "--seconds") seconds = std::stoi(value());
        else if (arg == "--round-trip-ms") roundTrip = std::stoi(value());
        else if (arg == "--continuous") continuous = true;
        else {
            std::fprintf(stderr, "usage: update-latency-bench --display :N --port P [--continuous] [--seconds S] "
                                 "[--round-trip-ms MS]\n");
            return 2;
        }
    }
    if (display.empty() || port <= 0) return std::fprintf(stderr, "update-latency-bench: --display and --port\n"), 2;

    TimePainter painter(display);
    DelayRelay relay(uint16_t(port), std::chrono::milliseconds(roundTrip / 2));

    VNCConnectionSettings settings;
    settings.hostname = "127.0.0.1";
    settings.port = relay.port();
    settings.frameEncodings = {VNCFrameEncodingType::zrle, VNCFrameEncodingType::tight, VNCFrameEncodingType::zlib,
                               VNCFrameEncodingType::hextile, VNCFrameEncodingType::copyRect, VNCFrameEncodingType::raw};
    settings.isContinuousUpdatesEnabled = continuous;
    auto connection = VNCConnection::create(settings, std::make_shared<VNCCustomLogger>(nullptr, nullptr, nullptr, nullptr));
    auto delegate = std::make_shared<Delegate>();
    connection->setDelegate(delegate);

    std::mutex lock;
    std::vector<double> delays, ages;
    uint64_t updates = 0;
    uint32_t lastPainted = 0;
    std::atomic<bool> measuring{false};
    VNCConnection* raw = connection.get();
    connection->setFramebufferUpdateHandler([&](const std::vector<VNCProtocol::RectangleHeader>&) {
        if (!measuring) return;
        const auto framebuffer = raw->framebuffer();
        if (!framebuffer) return;
        const uint32_t now = millisecondsNow() & 0xFFFFFF;
        const uint8_t* p = framebuffer->surfaceAddress() + (8 * size_t(framebuffer->size().width) + 8) * 4;
        const uint32_t painted = uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
        std::lock_guard guard(lock);
        ++updates;
        if (painted != lastPainted) {
            lastPainted = painted;
            delays.push_back(double((now - painted) & 0xFFFFFF));
        }
    });
    connection->connect();
    std::this_thread::sleep_for(std::chrono::seconds(2));  // connected, first full update in
    measuring = true;
    const auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard guard(lock);
        if (lastPainted != 0) ages.push_back(double(((millisecondsNow() & 0xFFFFFF) - lastPainted) & 0xFFFFFF));
    }
    measuring = false;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const bool active = connection->areContinuousUpdatesActive();
    connection->disconnect();

    std::lock_guard guard(lock);
    std::printf("%-10s round trip %d ms  updates/s %6.1f  delay p50 %4.0f p95 %4.0f ms  age p50 %4.0f p95 %4.0f ms%s\n",
                continuous ? "continuous" : "requests", roundTrip, double(updates) / elapsed, percentile(delays, 0.5),
                percentile(delays, 0.95), percentile(ages, 0.5), percentile(ages, 0.95),
                continuous && !active ? "  (server did not take continuous updates)" : "");
    return 0;
}
