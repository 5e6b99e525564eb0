#pragma once

#include "Accounts.h"
#include "TestFiles.h"
#include "TestProcess.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace testsupport {

// OpenSSH's sshd on 127.0.0.1 with a configuration, host key and log of its own; it lets in
// sshTestUser only.
class SSHServer {
public:
    struct Options {
        bool passwordAuthentication = true;
        bool forwarding = true;
    };

    explicit SSHServer(Options options);

    uint16_t port() const { return port_; }
    const std::string& hostKey() const { return hostKey_; }
    // Lines of the server's log that contain `text`.
    int logLines(const std::string& text) const;

private:
    TemporaryFolder folder_;
    uint16_t port_;
    std::string hostKey_;
    std::filesystem::path log_;
    BackgroundProcess process_;
};

}  // namespace testsupport
