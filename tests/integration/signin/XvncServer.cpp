/*
 * Starts a TigerVNC Xvnc as a child process on a display and loopback port picked here, waits
 * until the RFB port accepts connections, and stops it with SIGTERM, then SIGKILL. The constructor
 * tries up to eight displays and throws with the last attempt's output if none starts. `start`
 * records pid, display and port only after a successful fork, and `stop` resets the pid so the
 * destructor does nothing further. The password file and the temporary account are made by writing
 * to a shell command's standard input through popen.
 */
#include "XvncServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

// Binding to port 0 makes the kernel choose a free port, read back with getsockname; 0 means
// failure. The socket is closed before returning, so the port is only likely to be free.
uint16_t freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// A display counts as taken if either its X socket or its lock file exists.
bool displayLooksFree(int display) {
    const std::string n = std::to_string(display);
    return !std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock");
}

// Tells whether something accepts a TCP connection on the loopback port right now.
bool accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// Runs a shell command with `input` on its standard input; returns its exit status.
int runWithInput(const std::string& command, const std::string& input) {
    FILE* pipe = popen(command.c_str(), "w");
    if (!pipe) return -1;
    fwrite(input.data(), 1, input.size(), pipe);
    // pclose returns a wait status, not the exit code, but it is non-zero for any failure, which
    // is all callers test.
    return pclose(pipe);
}

}  // namespace

bool XvncServer::isInstalled() { return access(executable, X_OK) == 0; }

XvncServer::XvncServer(const std::vector<std::string>& arguments) {
    // The first display is 20 plus pid mod 60, so 20 to 79; each step gives 20 + (display - 19) %
    // 70, covering 20 to 89 and wrapping. For pid mod 60 = 5: 25, 26, 27; from 89 it goes to 20.
    int display = 20 + static_cast<int>(getpid() % 60);
    for (int attempt = 0; attempt < 8; ++attempt, display = 20 + (display - 19) % 70) {
        if (!displayLooksFree(display)) continue;
        const uint16_t port = freeLoopbackPort();
        // A zero port or a server that exits or never listens moves on to the next display.
        if (port != 0 && start(display, port, arguments)) return;
    }
    throw std::runtime_error("Xvnc did not start; last output:\n" + log());
}

XvncServer::~XvncServer() {
    stop();
    if (!logPath_.empty()) std::remove(logPath_.c_str());
}

bool XvncServer::start(int display, uint16_t port, const std::vector<std::string>& arguments) {
    // The log path is set once, so later attempts truncate and reuse the same file and log() shows
    // the last attempt.
    if (logPath_.empty()) logPath_ = "/tmp/quendle-xvnc-" + std::to_string(getpid()) + "-" + std::to_string(port) + ".log";
    std::vector<std::string> all = {executable, ":" + std::to_string(display), "-rfbport", std::to_string(port),
                                    "-localhost", "-interface", "127.0.0.1", "-geometry", "320x240", "-depth", "24"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into `all`, which must live until execv; fork copies it into the child.
    for (auto& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // The child writes its output to the log and runs in its own process group.
        const int out = open(logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        setpgid(0, 0);
        execv(argv[0], argv.data());
        // If execv fails the child exits with 127 at once; the parent sees this through waitpid
        // and returns false.
        _exit(127);
    }
    pid_ = pid;
    display_ = display;
    port_ = port;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {  // it gave up: display or port taken
            pid_ = -1;
            return false;
        }
        if (accepts(port_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // No connection within 15 seconds: the server is stopped before trying another display.
    stop();
    return false;
}

void XvncServer::stop() {
    // A pid of -1 makes repeated calls, and calls after a failed start, do nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status;
    // waitpid returns 0 while the child still runs; after 5 seconds it is killed and reaped
    // without WNOHANG.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string XvncServer::log() const {
    std::ifstream file(logPath_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

VNCPasswordFile::VNCPasswordFile(const std::string& password) {
    path_ = "/tmp/quendle-vncpasswd-" + std::to_string(getpid());
    // The password is written twice, each followed by a newline, as entry and confirmation.
    if (runWithInput("vncpasswd -f > " + path_, password + "\n" + password + "\n") != 0) {
        throw std::runtime_error("vncpasswd failed");
    }
}

VNCPasswordFile::~VNCPasswordFile() { std::remove(path_.c_str()); }

TemporaryUser::TemporaryUser(const std::string& password) : name_("qvplain" + std::to_string(getpid())) {
    if (geteuid() != 0) return;
    std::system(("userdel " + name_ + " 2>/dev/null").c_str());  // left over from an interrupted run
    if (std::system(("useradd -M -s /usr/sbin/nologin " + name_ + " 2>/dev/null").c_str()) != 0) return;
    // chpasswd reads one "name:password" line; success makes the account usable.
    usable_ = runWithInput("chpasswd", name_ + ":" + password + "\n") == 0;
}

TemporaryUser::~TemporaryUser() {
    if (geteuid() == 0) std::system(("userdel " + name_ + " 2>/dev/null").c_str());
}
