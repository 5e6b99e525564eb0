#pragma once

// Real peers on loopback for the route tests: child processes (sshd, Xvfb, x11vnc) that are always
// stopped, small scripted TCP servers, and a VNC repeater.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace routetest {

using namespace std::chrono_literals;

// A free TCP port on 127.0.0.1 (bound to port 0, read back, released).
uint16_t freePort();

// Polls `condition` every few milliseconds until it holds or `limit` passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s);

bool canConnect(uint16_t port);
bool waitForPort(uint16_t port, std::chrono::milliseconds limit = 10s);

// A connected socket to 127.0.0.1:port, or -1.
int connectTo(uint16_t port);

bool sendAll(int fd, const void* data, size_t length);
bool sendAll(int fd, std::string_view text);
// Exactly `length` bytes, or what arrived before the peer closed or `limit` passed.
std::string receive(int fd, size_t length, std::chrono::milliseconds limit = 5s);

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A child process, terminated (and reaped) when this object goes.
class TestProcess {
public:
    TestProcess(std::vector<std::string> arguments, std::optional<std::filesystem::path> output = std::nullopt);
    ~TestProcess();
    TestProcess(const TestProcess&) = delete;
    TestProcess& operator=(const TestProcess&) = delete;

    bool isRunning();
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// Runs a command to completion; returns its exit status (or -1).
int run(const std::vector<std::string>& arguments);
bool hasProgram(const std::string& path);

// A TCP server on 127.0.0.1 that runs `handler` on a thread of its own for every connection it
// accepts, with the connected descriptor (closed after the handler returns).
class LoopbackServer {
public:
    using Handler = std::function<void(int fd)>;
    explicit LoopbackServer(Handler handler, uint16_t port = 0);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t port() const { return port_; }
    int acceptedCount() const;
    size_t bytesReceived() const;  // as recorded by handlers through noteReceived()
    void noteReceived(size_t count);

private:
    void acceptLoop();

    Handler handler_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread acceptThread_;
    mutable std::mutex mutex_;
    std::vector<std::thread> workers_;
    std::vector<int> open_;
    int accepted_ = 0;
    size_t received_ = 0;
};

// Copies bytes both ways between two sockets until either side ends; then shuts both down.
void relay(int a, int b);

// A VNC repeater in the manner of UltraVNC's: viewers connect to `viewerPort()`, get the 12-byte
// greeting and send a 250-byte block ("ID:<id>" or "host:port"); servers connect to `serverPort()`
// and send "ID:<id>" in 250 bytes. Matching viewer and server are relayed both ways; a target block
// makes the repeater connect to that address and relay.
class TestRepeater {
public:
    TestRepeater();
    ~TestRepeater();

    uint16_t viewerPort() const { return viewers_->port(); }
    uint16_t serverPort() const { return servers_->port(); }
    std::vector<std::string> blocksReceived() const;  // what viewers asked for, zero padding removed

private:
    void viewerArrived(int fd);
    void serverArrived(int fd);
    int waitForServer(const std::string& id, std::chrono::milliseconds limit);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, int> waitingServers_;
    std::vector<std::string> blocks_;
    std::unique_ptr<LoopbackServer> viewers_;
    std::unique_ptr<LoopbackServer> servers_;
};

// An Xvfb display with an x11vnc serving it, for tests that want a real VNC server.
class X11VNCServer {
public:
    // Extra x11vnc arguments, e.g. {"-connect", "repeater=ID:1+127.0.0.1:5500"}.
    explicit X11VNCServer(std::vector<std::string> x11vncArguments, bool listen = false);
    static bool isAvailable();
    uint16_t rfbPort() const { return rfbPort_; }

private:
    TemporaryFolder folder_;
    std::unique_ptr<TestProcess> xvfb_;
    std::unique_ptr<TestProcess> x11vnc_;
    uint16_t rfbPort_ = 0;
};

// The local account the SSH tests sign in as, created (as root) when missing.
extern const char* const sshTestUser;
extern const char* const sshTestPassword;
bool ensureSSHTestUser();

// OpenSSH's sshd on 127.0.0.1 with a configuration, host key and log of its own.
class SSHServer {
public:
    struct Options {
        bool passwordAuthentication = true;
        bool forwarding = true;
    };

    explicit SSHServer(Options options);
    ~SSHServer();

    uint16_t port() const { return port_; }
    const std::string& hostKey() const { return hostKey_; }
    // Lines of the server's log that contain `text`.
    int logLines(const std::string& text) const;

private:
    TemporaryFolder folder_;
    uint16_t port_;
    std::string hostKey_;
    std::filesystem::path log_;
    std::unique_ptr<TestProcess> process_;
};

}  // namespace routetest
