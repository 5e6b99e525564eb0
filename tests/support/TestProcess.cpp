/*
 * Runs child processes for tests through posix_spawn. run captures a shell command's combined
 * output and exit status, and runProgram returns only the status. BackgroundProcess keeps a
 * long-lived process in its own process group, logging to a file, until stop or destruction ends
 * the whole group. Spawn collects file actions and attributes, which apply in the order added, and
 * exitStatus reaps the child. waitUntil polls a condition, and the last helpers make temporary
 * folders and quote text for /bin/sh.
 */
#include "TestProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared here because POSIX does not require a header to declare environ; children inherit it
// unless another environment is passed.
extern char** environ;

namespace testsupport {

namespace {

// posix_spawn rather than fork: the tests have threads of their own (the engine's, Qt's), and a
// forked copy of a threaded process may deadlock before it reaches exec.
class Spawn {
public:
    explicit Spawn(bool ownGroup) {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
        // Children start with SIGPIPE's default action even where a test ignores it.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // Only SIGPIPE is reset; other signals the parent ignores stay ignored in the child.
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        short flags = POSIX_SPAWN_SETSIGDEF;
        if (ownGroup) {
            // Process group 0 makes the child the leader of a new group whose id is its pid, which
            // lets stop signal the whole group as -pid.
            posix_spawnattr_setpgroup(&attributes_, 0);
            flags |= POSIX_SPAWN_SETPGROUP;
        }
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~Spawn() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
    }
    Spawn(const Spawn&) = delete;
    Spawn& operator=(const Spawn&) = delete;

    void open(int fd, const char* path, int flags) {
        // Mode 0644 matters only when the flags create the file.
        posix_spawn_file_actions_addopen(&actions_, fd, path, flags, 0644);
    }
    void dup(int from, int to) { posix_spawn_file_actions_adddup2(&actions_, from, to); }

    // The child's pid, or -1.
    pid_t start(const std::vector<std::string>& arguments, char* const* environment = environ) {
        // Copied so argv can hold mutable char pointers into strings that live until the spawn
        // returns.
        std::vector<std::string> copy = arguments;
        std::vector<char*> argv;
        for (auto& argument : copy) argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawnp searches PATH when argv[0] has no slash.
        if (posix_spawnp(&pid, argv[0], &actions_, &attributes_, argv.data(), environment) != 0) return -1;
        return pid;
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

int exitStatus(pid_t pid) {
    int status = 0;
    // Retries when a signal interrupts the wait; -1 stands both for a failed wait and for a child
    // ended by a signal.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

CommandResult run(const std::string& commandLine) {
    CommandResult result;
    int pipe[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the dup2 copies onto descriptors 1 and 2 do
    // not carry the flag, so only those stay open across exec.
    if (::pipe2(pipe, O_CLOEXEC) != 0) return result;
    Spawn spawn(false);
    spawn.dup(pipe[1], 1);
    spawn.dup(pipe[1], 2);
    const pid_t pid = spawn.start({"/bin/sh", "-c", commandLine});
    ::close(pipe[1]);
    // The parent's write end was closed just above, so read returns 0 once the child and anything
    // it started close their output; left open, the loop would never end.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipe[0], buffer, sizeof buffer);
        // EINTR retries; any other error ends the output as end of file does.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buffer, size_t(n));
    }
    ::close(pipe[0]);
    // When spawning failed there is nothing to reap, and the status stays as CommandResult
    // initialises it.
    if (pid > 0) result.status = exitStatus(pid);
    return result;
}

int runProgram(const std::vector<std::string>& arguments) {
    Spawn spawn(false);
    // The child's output is discarded; only the exit status is returned.
    spawn.open(1, "/dev/null", O_WRONLY);
    spawn.open(2, "/dev/null", O_WRONLY);
    const pid_t pid = spawn.start(arguments);
    return pid > 0 ? exitStatus(pid) : -1;
}

bool hasProgram(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath,
                                     const std::vector<std::string>& environment) {
    // The given assignments come first and replace inherited variables of the same name: with
    // {"HOME=/x"}, an inherited HOME=/root is dropped while PATH passes through unchanged.
    std::vector<std::string> variables = environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        bool replaced = false;
        // rfind at position 0 is a prefix test on "NAME=", so an assignment to PATH does not
        // replace PATHEXT.
        for (const auto& assignment : environment) replaced |= assignment.rfind(name + "=", 0) == 0;
        if (!replaced) variables.push_back(variable);
    }
    std::vector<char*> envp;
    for (auto& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);

    Spawn spawn(true);
    // File actions run in order, so the log must be open on 1 before 2 becomes a copy of it;
    // O_APPEND keeps earlier log content.
    spawn.open(1, logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND);
    spawn.dup(1, 2);
    spawn.open(0, "/dev/null", O_RDONLY);
    // pid_ is -1 if spawning failed, and stop then does nothing.
    pid_ = spawn.start(argv, envp.data());
}

// The moved-from object gets -1 so its destructor does not stop the process.
BackgroundProcess::BackgroundProcess(BackgroundProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
    if (this != &other) {
        // The process held before is stopped first, since nothing else would end it.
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
    // WNOHANG yields 0 while the child still runs; once it has exited this call reaps it, and
    // later calls return false.
    return ::waitpid(pid_, &status, WNOHANG) == 0;
}

void BackgroundProcess::stop() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    int status;
    // SIGTERM went to the whole group just above; this polls every 20 ms, for up to 3 s, for the
    // leader to exit.
    const bool ended = waitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) != 0; }, 3s, 20ms);
    ::kill(-pid_, SIGKILL);  // whatever is left of the group
    // After SIGKILL, a leader that outlived the wait is reaped with a blocking wait so no zombie
    // is left.
    if (!ended) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit,
               std::chrono::milliseconds interval) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is checked at least once, so one already true succeeds even with a zero limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
    return true;
}

std::string makeTemporaryDirectory() {
    char pattern[] = "/tmp/quendle-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    // Falls back to /tmp itself when the folder cannot be made.
    return made ? made : "/tmp";
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Inside single quotes the shell takes everything literally except a quote, which is
        // closed, escaped and reopened: it's becomes 'it'\''s'.
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace testsupport
