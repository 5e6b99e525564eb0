#pragma once

// Child processes for the tests: commands run to completion, and programs left running in the
// background until the test lets go of them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

using namespace std::chrono_literals;

struct CommandResult {
    int status = -1;     // exit status, or -1 when the command could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and waits for it.
CommandResult run(const std::string& commandLine);
// Runs a program with these arguments (no shell) and waits for it; its output is discarded.
// Returns its exit status, or -1.
int runProgram(const std::vector<std::string>& arguments);
bool hasProgram(const std::string& path);

// A child process in its own process group, killed (with its children) when this object goes.
// `environment` holds NAME=value assignments added to, or replacing, the test's own.
class BackgroundProcess {
public:
    BackgroundProcess() = default;
    explicit BackgroundProcess(const std::vector<std::string>& argv, const std::string& logPath = "/dev/null",
                               const std::vector<std::string>& environment = {});
    BackgroundProcess(BackgroundProcess&& other) noexcept;
    BackgroundProcess& operator=(BackgroundProcess&& other) noexcept;
    ~BackgroundProcess();

    int pid() const { return pid_; }
    bool isRunning();
    // Asks the group to end, and kills what is left of it after a grace period.
    void stop();

private:
    int pid_ = -1;
};

// Polls `condition` until it holds or `limit` passes: every wait in the tests has an end.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s,
               std::chrono::milliseconds interval = 5ms);

// A fresh folder under /tmp, left in place after the test.
std::string makeTemporaryDirectory();
std::string shellQuote(const std::string& text);

}  // namespace testsupport
