/*
 * Helpers the route tests use to stand up real peers on loopback. Socket helpers connect, send and
 * receive with retries and deadlines, and waitUntil polls a condition for port waits, process
 * reaping and display start-up. LoopbackServer accepts on a thread of its own, runs the handler
 * for each connection on a worker thread, and is woken for shutdown through a socket pair.
 * TestRepeater builds on two LoopbackServers and relay to join viewers to servers. TestProcess,
 * X11VNCServer and SSHServer start child programs, send their output to files, and stop them
 * through TestProcess's destructor.
 */
#include "RouteTestSupport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fstream>
#include <pwd.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// environ is handed to posix_spawnp so that children inherit this process's environment.
extern char** environ;

namespace routetest {

namespace {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// SIGPIPE must not end the test binary when a peer has gone.
const bool sigpipeIgnored = [] {
    // Runs once during static initialisation. With SIGPIPE ignored, a write to a closed socket
    // fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

// The socket is closed before returning, so the port is only known to be free at the moment it was
// read; the caller binds it later.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The condition is checked before the deadline, so one that already holds returns true at once
// even with a zero limit. Once the deadline has passed, false is returned without trying the
// condition again.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

int connectTo(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    auto address = loopback(port);
    // A refused or failed connection closes the socket and yields -1, which canConnect and the
    // tests treat as unreachable.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    // TCP_NODELAY sends small writes, such as a 12-byte greeting, without waiting to batch them.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool canConnect(uint16_t port) {
    const int fd = connectTo(port);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool waitForPort(uint16_t port, std::chrono::milliseconds limit) {
    return waitUntil([port] { return canConnect(port); }, limit);
}

// Loops because send may take only part of the buffer. EINTR retries, while an error or a zero
// return gives false, possibly after some bytes have already gone. MSG_NOSIGNAL keeps a closed
// peer from raising SIGPIPE.
bool sendAll(int fd, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < length) {
        const ssize_t n = ::send(fd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

bool sendAll(int fd, std::string_view text) { return sendAll(fd, text.data(), text.size()); }

// Reads until length bytes have arrived, the peer closes or errs, or the deadline passes. Each
// poll waits only for the time that is left.
std::string receive(int fd, size_t length, std::chrono::milliseconds limit) {
    std::string bytes;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < length) {
        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        // A poll timeout or interruption loops back, and the deadline check above then ends the
        // loop.
        if (::poll(&p, 1, int(remaining.count())) <= 0) continue;
        char chunk[65536];
        // Never asks for more than is still missing, so bytes beyond length stay in the socket for
        // the next reader.
        const ssize_t n = ::recv(fd, chunk, std::min(sizeof chunk, length - bytes.size()), 0);
        if (n <= 0) break;
        bytes.append(chunk, size_t(n));
    }
    return bytes;
}

TemporaryFolder::TemporaryFolder() {
    // mkdtemp replaces the six X characters in place, which is why the pattern is a writable
    // string.
    std::string pattern = (std::filesystem::temp_directory_path() / "route-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
    ::chmod(path_.c_str(), 0755);
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

TestProcess::TestProcess(std::vector<std::string> arguments, std::optional<std::filesystem::path> output) {
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without an output path the child's output goes to /dev/null. With one, output is appended to
    // the file.
    const std::string target = output ? output->string() : "/dev/null";
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // stderr is duplicated from the stdout just opened, so both streams land in the same file.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // posix_spawnp searches PATH for argv[0]. A spawn failure leaves pid_ at -1, which the
    // destructor and isRunning treat as no process.
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

TestProcess::~TestProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // After SIGTERM the child is polled with WNOHANG for up to three seconds. A child still
    // running then gets SIGKILL and a blocking wait, so it is reaped either way.
    const bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, 3s);
    if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
}

bool TestProcess::isRunning() {
    if (pid_ <= 0) return false;
    int status = 0;
    // A child that has ended is reaped here and pid_ is set to -1, so the destructor sends it no
    // signal.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

int run(const std::vector<std::string>& arguments) {
    // argv needs non-const char pointers, so the arguments are copied into strings this function
    // may point into.
    std::vector<std::string> copy = arguments;
    std::vector<char*> argv;
    for (auto& argument : copy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The command's output and errors are discarded; only its exit status is used.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A command ended by a signal counts as -1, the same as one that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Checks only that this exact path is executable by this process, with no PATH search.
bool hasProgram(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

LoopbackServer::LoopbackServer(Handler handler, uint16_t port) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    auto address = loopback(port);
    // Only a failed bind throws. The bound port is read back below, so a requested 0 reports the
    // port the system chose.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, wake_);
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    ::send(wake_[1], "x", 1, MSG_NOSIGNAL);
    // The accept thread is joined first, so no new worker can be added while the workers are
    // collected.
    acceptThread_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // ends handlers blocked on their peer
        // Workers are swapped out under the lock but joined outside it, because each worker takes
        // the same mutex after its handler returns.
        workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void LoopbackServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // poll is retried after an error such as EINTR. With no timeout, the loop sleeps until a
        // connection or the wake byte arrives.
        if (::poll(fds, 2, -1) < 0) continue;
        // The wake socket wins even when a connection is also pending, so no connection is
        // accepted after shutdown begins.
        if (fds[1].revents) return;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // The count, the open list and the worker list change under one lock, which the
        // destructor's shutdown pass also takes.
        std::lock_guard lock(mutex_);
        ++accepted_;
        open_.push_back(fd);
        // Each connection gets its own thread. After the handler, the descriptor leaves open_
        // before it is closed under the same lock, so the destructor's shutdown pass never reaches
        // an already-closed number.
        workers_.emplace_back([this, fd] {
            handler_(fd);
            std::lock_guard inner(mutex_);
            std::erase(open_, fd);
            ::close(fd);
        });
    }
}

int LoopbackServer::acceptedCount() const {
    std::lock_guard lock(mutex_);
    return accepted_;
}

size_t LoopbackServer::bytesReceived() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// Handlers call this from worker threads, hence the lock shared with bytesReceived.
void LoopbackServer::noteReceived(size_t count) {
    std::lock_guard lock(mutex_);
    received_ += count;
}

void relay(int a, int b) {
    // Copies one direction until end of stream, an error or a failed send. It then half-closes, so
    // the far end of to sees end of stream and nothing more is read from from.
    auto pump = [](int from, int to) {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
            if (n <= 0 || !sendAll(to, chunk, size_t(n))) break;
        }
        ::shutdown(to, SHUT_WR);
        ::shutdown(from, SHUT_RD);
    };
    // One direction runs on a second thread and the other on this one; relay returns only once
    // both have ended.
    std::thread other([&] { pump(b, a); });
    pump(a, b);
    other.join();
}

TestRepeater::TestRepeater() {
    viewers_ = std::make_unique<LoopbackServer>([this](int fd) { viewerArrived(fd); });
    servers_ = std::make_unique<LoopbackServer>([this](int fd) { serverArrived(fd); });
}

TestRepeater::~TestRepeater() {
    // Both servers are destroyed first, which joins every handler thread. Descriptors still
    // waiting in the map are then closed with no handler left to add more.
    viewers_.reset();
    servers_.reset();
    for (auto& [id, fd] : waitingServers_) ::close(fd);
}

std::vector<std::string> TestRepeater::blocksReceived() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

void TestRepeater::viewerArrived(int fd) {
    // The repeater's own 12-byte greeting, which a viewer reads before sending its 250-byte block.
    if (!sendAll(fd, "RFB 000.000\n")) return;
    std::string block = receive(fd, 250);
    if (block.size() != 250) return;
    // The block is padded with zeros, and cutting at the first zero leaves the text. For example,
    // "ID:7" followed by 246 zero bytes becomes "ID:7".
    block.resize(std::strlen(block.c_str()));
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(block);
    }
    int server = -1;
    if (block.rfind("ID:", 0) == 0) {
        server = waitForServer(block.substr(3), 10s);
    } else if (const auto colon = block.rfind(':'); colon != std::string::npos) {
        server = connectTo(uint16_t(std::stoi(block.substr(colon + 1))));  // the tests only target 127.0.0.1
    }
    if (server < 0) return;
    // relay blocks until both directions end. The viewer's descriptor is closed by LoopbackServer
    // after this handler returns, so only the server side is closed here.
    relay(fd, server);
    ::close(server);
}

void TestRepeater::serverArrived(int fd) {
    std::string block = receive(fd, 250, 10s);
    // Anything other than a full 250-byte block starting with "ID:" is dropped, and the connection
    // closes when the handler returns.
    if (block.size() != 250 || block.rfind("ID:", 0) != 0) return;
    block.resize(std::strlen(block.c_str()));
    const int copy = ::dup(fd);  // the viewer's thread relays it; this handler's descriptor closes on return
    {
        std::lock_guard lock(mutex_);
        waitingServers_[block.substr(3)] = copy;
    }
    // Wakes every viewer in waitForServer, and each rechecks whether its own id has arrived.
    changed_.notify_all();
}

int TestRepeater::waitForServer(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate form copes with spurious wakeups and with a server that arrived before the
    // wait began. On timeout it returns -1 and leaves the map untouched.
    if (!changed_.wait_for(lock, limit, [&] { return waitingServers_.count(id) > 0; })) return -1;
    // The entry is removed, so the descriptor goes to exactly one viewer, whose caller then owns
    // it.
    const int fd = waitingServers_[id];
    waitingServers_.erase(id);
    return fd;
}

bool X11VNCServer::isAvailable() { return hasProgram("/usr/bin/Xvfb") && hasProgram("/usr/bin/x11vnc"); }

X11VNCServer::X11VNCServer(std::vector<std::string> x11vncArguments, bool listen) {
    int display = 0;
    // Display numbers start at 40 plus the process id modulo 200; pid 1234 gives 40 + 34 = 74. A
    // number with an existing socket or lock file is skipped.
    for (display = 40 + (::getpid() % 200);; ++display) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock")) {
            break;
        }
    }
    const std::string name = ":" + std::to_string(display);
    xvfb_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"Xvfb", name, "-screen", "0", "320x240x24", "-nolisten", "tcp"},
        folder_.path() / "xvfb.log");
    // Waits, with the default ten-second limit, for Xvfb's socket to appear before x11vnc is
    // started on that display.
    waitUntil([&] { return std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)); });

    std::vector<std::string> arguments = {"x11vnc", "-display", name, "-nopw", "-quiet", "-noxdamage", "-shared"};
    // A listening server gets a free port, -localhost and -forever. Otherwise -rfbport 0 is
    // passed, and the server is reached through extra arguments such as -connect.
    if (listen) {
        rfbPort_ = freePort();
        arguments.insert(arguments.end(), {"-localhost", "-forever", "-rfbport", std::to_string(rfbPort_)});
    } else {
        arguments.insert(arguments.end(), {"-rfbport", "0"});
    }
    arguments.insert(arguments.end(), x11vncArguments.begin(), x11vncArguments.end());
    x11vnc_ = std::make_unique<TestProcess>(arguments, folder_.path() / "x11vnc.log");
    // Only a listening server is waited for here; callers of the other kind wait for the call on
    // their own side.
    if (listen) waitForPort(rfbPort_, 20s);
}

const char* const sshTestUser = "quendle-ssh-test";
const char* const sshTestPassword = "Tunnel-Pass-1";

bool ensureSSHTestUser() {
    // The account is created only when missing, but the password is set every time. A nonzero
    // status from either command yields false.
    if (::getpwnam(sshTestUser) == nullptr && run({"useradd", "-M", "-s", "/bin/sh", sshTestUser}) != 0) return false;
    return run({"sh", "-c", std::string("echo '") + sshTestUser + ":" + sshTestPassword + "' | chpasswd"}) == 0;
}

SSHServer::SSHServer(Options options) : port_(freePort()) {
    const auto dir = folder_.path();
    // Each server gets a fresh host key with an empty passphrase. The first line of the public
    // half is kept so tests can compare it with the key a tunnel is shown.
    run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "host_ed25519").string()});
    std::ifstream pub(dir / "host_ed25519.pub");
    std::getline(pub, hostKey_);
    std::filesystem::create_directories("/run/sshd");
    std::ofstream config(dir / "sshd_config");
    config << "Port " << port_ << "\n"
           << "ListenAddress 127.0.0.1\n"
           << "HostKey " << (dir / "host_ed25519").string() << "\n"
           << "PidFile " << (dir / "sshd.pid").string() << "\n"
           << "UsePAM no\n"
           << "PasswordAuthentication " << (options.passwordAuthentication ? "yes" : "no") << "\n"
           << "KbdInteractiveAuthentication no\n"
           << "PubkeyAuthentication yes\n"
           << "AuthorizedKeysFile " << (dir / "authorized_keys").string() << "\n"
           << "PermitRootLogin no\n"
           << "AllowUsers " << sshTestUser << "\n"
           << "AllowTcpForwarding " << (options.forwarding ? "yes" : "no") << "\n"
           << "StrictModes no\n"
           << "LogLevel VERBOSE\n";
    config.close();
    log_ = dir / "sshd.log";
    process_ = std::make_unique<TestProcess>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()}, log_);
    waitForPort(port_);
}

SSHServer::~SSHServer() = default;

int SSHServer::logLines(const std::string& text) const {
    std::ifstream stream(log_);
    std::string line;
    int count = 0;
    while (std::getline(stream, line)) count += line.find(text) != std::string::npos;
    return count;
}

}  // namespace routetest
