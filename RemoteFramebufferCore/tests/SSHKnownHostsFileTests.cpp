#include "SSH/SSHHostKeyPolicy.h"
#include "SSH/SSHKnownHostsFile.h"
#include "support/TestFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace testsupport;

namespace {

const char* const keyA = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAILl/c+dzNccvyrtXBLNW191EUNUq7v1NCWW+uU5Ww7hY";
const char* const keyB = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIImqUEHunKYf2GcrzxYaukkeTjN+8FDxo6JHL5SIP7Eg";

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

SSHKnownHostsFile::Failure::Kind loadFailure(const SSHKnownHostsFile& file) {
    try {
        file.load();
    } catch (const SSHKnownHostsFile::Failure& failure) {
        return failure.kind();
    }
    ADD_FAILURE() << "load succeeded";
    return SSHKnownHostsFile::Failure::Kind::noApplicationSupportDirectory;
}

}  // namespace

TEST(SSHKnownHostsFile, SavesSortedJSONWithOwnerOnlyPermissionsAndLoadsItBack) {
    TemporaryFolder folder;
    const SSHKnownHostsFile file(folder.path() / "RemoteFramebufferClient" / "known_hosts.json");
    EXPECT_EQ(file.load(), SSHKnownHosts());
    EXPECT_EQ(file.currentPermissions(), std::nullopt);

    SSHKnownHosts record;
    record.remember(SSHHostKey(keyA), "Zeta.example", 22);
    record.remember(SSHHostKey(keyB), "alpha.example", 2222);
    file.save(record);

    EXPECT_EQ(file.currentPermissions(), 0600u);
    EXPECT_EQ(file.load(), record);
    const auto json = nlohmann::json::parse(readText(file.url()));
    EXPECT_EQ(json["version"], 1);
    EXPECT_EQ(json["keys"]["zeta.example:22"]["openSSH"], keyA);
    const std::string text = readText(file.url());
    EXPECT_LT(text.find("\"keys\""), text.find("\"version\""));
    EXPECT_LT(text.find("alpha.example:2222"), text.find("zeta.example:22"));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.url().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(SSHKnownHostsFile, RefusesNewerAndDamagedFilesAndLeavesThemAlone) {
    TemporaryFolder folder;
    const SSHKnownHostsFile file(folder.path() / "known_hosts.json");
    const std::string newer = R"({"version": 2, "keys": {}, "future": true})";
    write(file.url(), newer);
    try {
        file.load();
        FAIL();
    } catch (const SSHKnownHostsFile::Failure& failure) {
        EXPECT_EQ(failure.kind(), SSHKnownHostsFile::Failure::Kind::unsupportedVersion);
        EXPECT_STREQ(failure.what(),
                     "The record of known SSH hosts was written by a newer version of this app and has been left "
                     "untouched. (File version 2; this app reads 1.)");
    }
    EXPECT_EQ(readText(file.url()), newer);

    for (const char* damaged : {"not json", R"({"version": 1})", R"({"keys": {}})", R"({"version": "1", "keys": {}})",
                                R"({"version": 1, "keys": {"h:22": {}}})", R"({"version": 1, "keys": {"h:22": {"openSSH": 5}}})",
                                "[1,2]"}) {
        write(file.url(), damaged);
        EXPECT_EQ(loadFailure(file), SSHKnownHostsFile::Failure::Kind::unreadable) << damaged;
    }
    try {
        file.load();
    } catch (const SSHKnownHostsFile::Failure& failure) {
        EXPECT_EQ(failure.localizedDescription(),
                  "The record of known SSH hosts could not be read, so this connection cannot be checked against it. (" +
                      file.url().string() + ")");
    }

    // Other members are ignored.
    write(file.url(), R"({"version": 1, "keys": {"h:22": {"openSSH": "x YQ==", "note": 1}}, "extra": []})");
    EXPECT_EQ(file.load().hostKey("h", 22), SSHHostKey("x YQ=="));
}

TEST(SSHKnownHostsFile, AnUnwritableFolderGivesUnwritable) {
    TemporaryFolder folder;
    const auto blocker = folder.path() / "file-not-folder";
    write(blocker, "x");
    const SSHKnownHostsFile file(blocker / "known_hosts.json");
    try {
        file.save(SSHKnownHosts());
        FAIL();
    } catch (const SSHKnownHostsFile::Failure& failure) {
        EXPECT_EQ(failure.kind(), SSHKnownHostsFile::Failure::Kind::unwritable);
        EXPECT_EQ(failure.path(), file.url().string());
    }
}

TEST(SSHKnownHostsFile, DefaultLocationFollowsXDGDataHome) {
    auto lookup = [](std::map<std::string, std::string> variables) {
        return [variables](const char* name) -> std::optional<std::string> {
            const auto found = variables.find(name);
            if (found == variables.end()) return std::nullopt;
            return found->second;
        };
    };
    EXPECT_EQ(SSHKnownHostsFile::inDefaultLocation("RemoteFramebufferClient", "known_hosts.json",
                                                   lookup({{"XDG_DATA_HOME", "/data/home"}, {"HOME", "/home/viewer"}}))
                  .url(),
              "/data/home/RemoteFramebufferClient/known_hosts.json");
    EXPECT_EQ(SSHKnownHostsFile::inDefaultLocation("Dir", "f.json",
                                                   lookup({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/viewer"}}))
                  .url(),
              "/home/viewer/.local/share/Dir/f.json");
    try {
        SSHKnownHostsFile::inDefaultLocation("Dir", "f.json", lookup({}));
        FAIL();
    } catch (const SSHKnownHostsFile::Failure& failure) {
        EXPECT_EQ(failure.kind(), SSHKnownHostsFile::Failure::Kind::noApplicationSupportDirectory);
        EXPECT_STREQ(failure.what(), "Known SSH host keys cannot be reached, because this computer has no user data "
                                     "folder available to the app.");
    }
}

TEST(SSHHostKeyPolicy, DecidesAndRemembers) {
    TemporaryFolder folder;
    const SSHKnownHostsFile file(folder.path() / "known_hosts.json");
    std::vector<SSHHostKeyChallenge> asked;
    SSHTrustDecision answer = SSHTrustDecision::trustAndRemember;
    const SSHHostKeyPolicy policy(file, [&](const SSHHostKeyChallenge& challenge) {
        asked.push_back(challenge);
        return answer;
    });
    using A = SSHHostKeyPolicy::Acceptance;

    // Unknown: asked; remembered under the lower-cased host and port.
    EXPECT_EQ(policy.evaluate("Gateway", 22, keyA), A::accepted);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (SSHHostKeyChallenge{"Gateway", 22, SSHHostKey(keyA), SSHHostKeyVerdict::unknown()}));
    EXPECT_EQ(file.load().hostKey("gateway", 22), SSHHostKey(keyA));

    // Pinned and equal: not asked.
    EXPECT_EQ(policy.evaluate("gateway", 22, std::string(keyA) + " comment"), A::accepted);
    EXPECT_EQ(asked.size(), 1u);

    // Another port is another entry.
    answer = SSHTrustDecision::refuse;
    EXPECT_EQ(policy.evaluate("gateway", 2222, keyA), A::refused);
    EXPECT_EQ(asked.back().verdict, SSHHostKeyVerdict::unknown());

    // Changed: the old key travels with the question; trusting once writes nothing.
    answer = SSHTrustDecision::trustOnce;
    EXPECT_EQ(policy.evaluate("gateway", 22, keyB), A::accepted);
    EXPECT_EQ(asked.back().verdict, SSHHostKeyVerdict::changed(SSHHostKey(keyA)));
    EXPECT_EQ(file.load().hostKey("gateway", 22), SSHHostKey(keyA));

    // An unreadable key is rejected without asking.
    const size_t before = asked.size();
    EXPECT_EQ(policy.evaluate("gateway", 22, "ssh-ed25519 %%%"), A::unreadable);
    EXPECT_EQ(asked.size(), before);
}

TEST(SSHHostKeyPolicy, ANewerFileStopsTheCheckWithoutAsking) {
    TemporaryFolder folder;
    const SSHKnownHostsFile file(folder.path() / "known_hosts.json");
    write(file.url(), R"({"version": 2, "keys": {}})");
    std::atomic<int> asked{0};
    const SSHHostKeyPolicy policy(file, [&](const SSHHostKeyChallenge&) {
        ++asked;
        return SSHTrustDecision::trustAndRemember;
    });
    EXPECT_THROW(policy.evaluate("gateway", 22, keyA), SSHKnownHostsFile::Failure);
    EXPECT_EQ(asked.load(), 0);
    EXPECT_EQ(readText(file.url()), R"({"version": 2, "keys": {}})");
}

TEST(SSHHostKeyPolicy, WithoutAFileEveryKeyIsUnknownAndNothingIsKept) {
    int asked = 0;
    const SSHHostKeyPolicy policy(std::nullopt, [&](const SSHHostKeyChallenge& challenge) {
        ++asked;
        EXPECT_EQ(challenge.verdict, SSHHostKeyVerdict::unknown());
        return SSHTrustDecision::trustAndRemember;
    });
    EXPECT_EQ(policy.evaluate("gateway", 22, keyA), SSHHostKeyPolicy::Acceptance::accepted);
    EXPECT_EQ(policy.evaluate("gateway", 22, keyA), SSHHostKeyPolicy::Acceptance::accepted);
    EXPECT_EQ(asked, 2);
}
