/*
 * Process and network helpers for the integration tests. `run` executes a shell line through popen
 * and collects its standard output and error together. BackgroundProcess forks a child into its
 * own process group, sends its output to a log and its input from /dev/null, and on `stop`,
 * move-assignment or destruction signals the whole group. The port helpers find a free loopback
 * port and poll until one accepts; `shellQuote` wraps text for sh.
 */
#include "TestProcess.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {

CommandResult run(const std::string& commandLine) {
    CommandResult result;
    // Appending 2>&1 merges standard error into the captured output.
    FILE* pipe = ::popen((commandLine + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
    int status = ::pclose(pipe);
    // A command ended by a signal gives -1, the same value as a failed popen.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath,
                                     const std::vector<std::string>& environment) {
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setpgid(0, 0);
        int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        // putenv keeps the pointer itself, which stays valid because the child only execs or exits
        // afterwards.
        for (const auto& assignment : environment) ::putenv(const_cast<char*>(assignment.c_str()));
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
}

// The moved-from object keeps -1, so only one object stops the child.
BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
        // A process already held is stopped before the other's is taken over.
        stop();
        pid_ = other.pid_;
        other.pid_ = -1;
    }
    return *this;
}

BackgroundProcess::~BackgroundProcess() { stop(); }

bool BackgroundProcess::isRunning() {
    if (pid_ <= 0) return false;
    int status;
    // WNOHANG returns 0 while the child is alive; once reaped, later calls return false.
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

void BackgroundProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    // Up to 50 waits of 20 ms, one second, before the group is killed outright.
    for (int i = 0; i < 50; ++i) {
        int status;
        // Non-zero covers both a reaped child and an error, such as a child already reaped by
        // isRunning.
        if (::waitpid(pid_, &status, WNOHANG) != 0) {
            ::kill(-pid_, SIGKILL);  // stragglers in the group
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Binding to port 0 lets the kernel pick; the port is returned after the socket closes, so another
// process could take it first.
uint16_t freeTCPPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Tries a fresh connection every 50 ms until one succeeds or `limit` passes.
bool waitForTCPPort(uint16_t port, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string makeTemporaryDirectory() {
    char pattern[] = "/tmp/quendle-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    // mkdtemp replaces the X characters with a unique name; on failure the shared /tmp is returned
    // instead.
    return made ? made : "/tmp";
}

// Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace testsupport
