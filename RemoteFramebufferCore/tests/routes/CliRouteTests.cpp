// quendle-cli snapshot over every route kind, against real peers: sshd, a repeater, x11vnc calling in.

#include "support/Loopback.h"
#include "support/SSHServer.h"
#include "support/TestFiles.h"
#include "support/TestProcess.h"
#include "support/TestRepeater.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <future>

using namespace testsupport;

namespace {

// Runs quendle-cli with `arguments` and the given environment, output and errors together.
CommandResult runCli(const std::string& environment, const std::string& arguments) {
    // The environment text comes first as shell assignments for this one command. Stdin comes from
    // /dev/null, so the CLI has no terminal to prompt on.
    return run(environment + " " + QUENDLE_CLI + " " + arguments + " </dev/null");
}

// Whether something listens on 127.0.0.1:port, found without connecting (a connection would be
// taken as the server calling in).
bool isListening(uint16_t port) {
    std::FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table) return false;
    char line[512];
    char wanted[16];
    // The kernel table gives local ports as four uppercase hex digits after a colon, so port 5901
    // becomes ":170D ".
    std::snprintf(wanted, sizeof wanted, ":%04X ", port);
    bool found = false;
    while (!found && std::fgets(line, sizeof line, table)) {
        const std::string text = line;
        const auto local = text.find(wanted);
        // The match must begin within the first 20 characters so it falls in the local address
        // column, not the remote one, and " 0A " must appear on the same line as the state the
        // test takes for listening.
        found = local != std::string::npos && local < 20 && text.find(" 0A ") != std::string::npos;
    }
    std::fclose(table);
    return found;
}

bool isPNG(const std::filesystem::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    unsigned char signature[8] = {};
    const bool read = std::fread(signature, 1, 8, file) == 8;
    std::fclose(file);
    // Only bytes 1 to 3 are compared with "PNG". A file shorter than 8 bytes is rejected by the
    // read check.
    return read && signature[1] == 'P' && signature[2] == 'N' && signature[3] == 'G';
}

class CliRouteTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test here needs an x11vnc server, so missing tools skip the test rather than fail
        // it.
        if (!X11vncServer::isAvailable()) GTEST_SKIP() << "Xvfb or x11vnc not installed";
    }
    // XDG_DATA_HOME points at the test's own folder, so each run starts with no pinned keys and
    // the known_hosts.json it writes can be checked there.
    std::string environment() const { return "XDG_DATA_HOME=" + folder_.path().string(); }
    std::filesystem::path png(const std::string& name) const { return folder_.path() / (name + ".png"); }

    TemporaryFolder folder_;
};

}  // namespace

TEST_F(CliRouteTest, SnapshotThroughAnSSHTunnelPinsTheHostKey) {
    if (!hasProgram("/usr/sbin/sshd")) GTEST_SKIP() << "OpenSSH server not installed";
    ASSERT_TRUE(ensureSSHTestUser());
    SSHServer ssh({});
    X11vncServer vnc;
    // The route names the SSH login and port, then the VNC target behind the tunnel as host::port.
    const std::string route = "--ssh " + std::string(sshTestUser) + "@127.0.0.1:" + std::to_string(ssh.port()) +
                              " 127.0.0.1::" + std::to_string(vnc.port());
    // The SSH password is handed over through the environment, since stdin is /dev/null.
    const std::string env = environment() + " QUENDLE_SSH_PASSWORD=" + sshTestPassword;

    // No terminal and no standing answer: the unknown key is refused and nothing is pinned.
    auto refused = runCli(env, "snapshot --timeout 20 " + route + " " + png("refused").string());
    EXPECT_EQ(refused.status, 1) << refused.output;
    EXPECT_NE(refused.output.find("is not known yet"), std::string::npos) << refused.output;

    // The "remember" answer both accepts the unknown key and pins it in known_hosts.json.
    auto first = runCli(env, "snapshot --timeout 20 --trust-host-key remember " + route + " " + png("first").string());
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(isPNG(png("first")));
    EXPECT_TRUE(std::filesystem::exists(folder_.path() / "RemoteFramebufferClient" / "known_hosts.json"));

    // Pinned now: the next run asks nothing, and so needs no standing answer.
    auto second = runCli(env, "snapshot --timeout 20 " + route + " " + png("second").string());
    EXPECT_EQ(second.status, 0) << second.output;
}

TEST_F(CliRouteTest, SnapshotThroughARepeaterByIdentifierAndByTarget) {
    TestRepeater repeater;
    // x11vnc registers on the repeater's server side under ID 4242. The CLI then asks the viewer
    // side for that same ID.
    const std::string registration = "repeater=ID:4242+127.0.0.1:" + std::to_string(repeater.serverPort());
    X11vncServer registered({.listens = false, .arguments = {"-connect", registration}});
    auto byIdentifier =
        runCli(environment(), "snapshot --timeout 20 --repeater 127.0.0.1:" + std::to_string(repeater.viewerPort()) +
                                  " --repeater-id 4242 " + png("by-id").string());
    EXPECT_EQ(byIdentifier.status, 0) << byIdentifier.output;
    EXPECT_TRUE(isPNG(png("by-id")));

    X11vncServer target;
    // Here the repeater is told a target address to connect to, instead of matching a
    // registration.
    auto byTarget = runCli(environment(), "snapshot --timeout 20 --repeater 127.0.0.1:" +
                                              std::to_string(repeater.viewerPort()) + " 127.0.0.1::" +
                                              std::to_string(target.port()) + " " + png("by-target").string());
    EXPECT_EQ(byTarget.status, 0) << byTarget.output;
}

TEST_F(CliRouteTest, SnapshotOfAServerThatCallsIn) {
    // The port is picked before the CLI starts, so the calling-in server can be pointed at it.
    const uint16_t port = freeTCPPort();
    // The CLI blocks until a server calls in, so it runs on another thread while this one starts
    // the server.
    auto snapshot = std::async(std::launch::async, [&] {
        return runCli(environment(), "snapshot --timeout 20 --listen " + std::to_string(port) + " " +
                                         png("reverse").string());
    });
    // The server is started only once the CLI's socket is listening; a -connect made earlier would
    // find no one.
    ASSERT_TRUE(waitUntil([&] { return isListening(port); }, 10s));
    X11vncServer callingIn({.listens = false, .arguments = {"-connect", "127.0.0.1:" + std::to_string(port)}});
    // Thirty seconds leaves room beyond the CLI's own 20-second timeout before the test gives up.
    ASSERT_EQ(snapshot.wait_for(30s), std::future_status::ready);
    auto result = snapshot.get();
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Waiting for a server to call in on port " + std::to_string(port)), std::string::npos);
    EXPECT_TRUE(isPNG(png("reverse")));
}
