#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
    int status = -1;     // exit status, or -1 when the command could not run or was killed
    std::string output;  // standard output and standard error together
};

// Runs a shell command line and waits for it.
CommandResult run(const std::string& commandLine);

// A child process in its own process group, killed (with its children) when this object goes.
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
    void stop();

private:
    int pid_ = -1;
};

uint16_t freeTCPPort();
bool waitForTCPPort(uint16_t port, std::chrono::milliseconds limit);
std::string makeTemporaryDirectory();
std::string shellQuote(const std::string& text);

}  // namespace testsupport
