#include "SSHServer.h"

#include "Loopback.h"

#include <csignal>
#include <fstream>

namespace testsupport {

namespace {

// SIGPIPE must not end a binary that runs SSH routes when a peer goes while it is written to. It
// stays at its default elsewhere, so that a write of the engine's without MSG_NOSIGNAL shows.
const bool sigpipeIgnored = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

SSHServer::SSHServer(Options options) : port_(freeTCPPort()) {
    const auto dir = folder_.path();
    // The test user's session reads the authorized keys from here.
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                          std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                          std::filesystem::perms::others_exec);
    runProgram({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (dir / "host_ed25519").string()});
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
    process_ = BackgroundProcess({"/usr/sbin/sshd", "-D", "-e", "-f", (dir / "sshd_config").string()}, log_.string());
    waitForTCPPort(port_);
}

int SSHServer::logLines(const std::string& text) const {
    std::ifstream stream(log_);
    std::string line;
    int count = 0;
    while (std::getline(stream, line)) count += line.find(text) != std::string::npos;
    return count;
}

}  // namespace testsupport
