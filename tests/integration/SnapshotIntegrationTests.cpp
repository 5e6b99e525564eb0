// quendle-cli snapshot against a real TigerVNC Xvnc, compared with what the X server itself holds.
#include "support/Loopback.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The server is addressed by its RFB port after a double colon, and the output path is
// shell-quoted so a directory with spaces or quotes stays one argument.
std::string snapshotCommand(const XvncServer& server, const std::string& options, const std::string& path) {
    return std::string(QUENDLE_CLI) + " snapshot --timeout 20 " + options + " 127.0.0.1::" +
           std::to_string(server.port()) + " " + shellQuote(path);
}

}  // namespace

TEST(XvncSnapshot, MatchesTheServerScreenAtEveryDepth) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    // The X server's own screen grab is the reference every snapshot is compared with; identify's
    // %k prints the count of distinct colours, and a painted gradient gives far more than 100,
    // while an unpainted screen gives few.
    ASSERT_TRUE(server.paintTestPattern());
    const std::string capture = server.directory() + "/capture.png";
    ASSERT_TRUE(server.capture(capture));
    auto colours = run("identify -format %k " + shellQuote(capture));
    ASSERT_GT(std::stol(colours.output), 100) << "the test pattern did not reach the screen";

    struct Case {
        const char* depth;
        double fuzzPercent;  // what the depth's quantisation may change per channel
    };
    // Each depth gets its own fuzz: 24-bit must match exactly, while 16 and 8 lose precision per
    // channel and are allowed 4% and 17%; raw encoding is forced so only the depth differs between
    // runs.
    for (auto c : {Case{"24", 0}, Case{"16", 4}, Case{"8", 17}}) {
        const std::string path = server.directory() + "/snapshot-" + c.depth + ".png";
        auto result = run(snapshotCommand(server, std::string("--encodings raw --depth ") + c.depth, path));
        ASSERT_EQ(result.status, 0) << result.output;
        // The reported size must be that of the 640×480 test pattern; a different server geometry
        // fails here before any pixel comparison.
        EXPECT_NE(result.output.find("Saved a 640×480 snapshot"), std::string::npos) << result.output;
        // countDifferentPixels gives -1 when compare prints no number, so a broken comparison
        // fails here as well as a real difference.
        EXPECT_EQ(countDifferentPixels(path, capture, c.fuzzPercent), 0) << "depth " << c.depth;
    }
}

TEST(XvncSnapshot, VNCAuthenticationWithRightAndWrongPasswords) {
    XvncServer server({.securityTypes = "VncAuth", .password = "s3cret-pw"});
    ASSERT_TRUE(server.isReady()) << server.logText();
    const std::string path = server.directory() + "/auth.png";

    // The password comes from the environment, and standard input is /dev/null so the CLI reads
    // end-of-file instead of waiting at a prompt.
    auto signedIn = run("QUENDLE_PASSWORD=s3cret-pw " + snapshotCommand(server, "--encodings raw", path) + " </dev/null");
    EXPECT_EQ(signedIn.status, 0) << signedIn.output;

    auto refused = run("QUENDLE_PASSWORD=wrong " + snapshotCommand(server, "--encodings raw", path) + " </dev/null");
    // Only the fixed prefix is checked; the server's reason after it is not fixed by this test.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("Authentication failed. Security handshaking failed. Reason provided by the Server: "),
              std::string::npos)
        << refused.output;
}

TEST(XvncSnapshot, UnreachableServerFailsWithTheReason) {
    // freeTCPPort closes its socket before returning, so nothing listens on this port and the
    // connection is refused at once.
    const uint16_t port = freeTCPPort();
    auto result = run(std::string(QUENDLE_CLI) + " snapshot 127.0.0.1::" + std::to_string(port) + " /tmp/never.png");
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.output.find("The Connection failed. Connection refused"), std::string::npos) << result.output;
}
