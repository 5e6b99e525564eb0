// `quendle-cli snapshot --saved` run as a user runs it: the application's saved file in the data
// folder, the real keyring, a real Xvnc with VncAuth, and no terminal to ask on.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ConnectionStore.h"
#include "Credentials/KeychainCredentialStore.h"
#include "support/TestFiles.h"
#include "support/XvncServer.h"

namespace {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Without a controlling terminal (setsid), so nothing can be asked on one.
CliRun snapshotSaved(const std::filesystem::path& data, const std::vector<std::string>& arguments,
                     const std::map<std::string, std::string>& variables = {}) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", QString::fromStdString(data.string()));
    environment.remove("QUENDLE_PASSWORD");
    environment.remove("QUENDLE_USERNAME");
    for (const auto& [name, value] : variables) environment.insert(QString::fromStdString(name), QString::fromStdString(value));
    QStringList list = {"-w", QUENDLE_CLI, "snapshot"};
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start("setsid", list);
    EXPECT_TRUE(cli.waitForFinished(60000));
    return {cli.exitCode(), cli.readAllStandardOutput().toStdString(), cli.readAllStandardError().toStdString()};
}

}  // namespace

TEST(Keychain, CliSnapshotOfASavedConnectionKeepsAPasswordThatWorked) {
    testsupport::XvncServer server({.securityTypes = "VncAuth", .password = "Cli-Pass-1"});
    ASSERT_TRUE(server.isReady());
    testsupport::TemporaryFolder data;
    const StoredConnection saved(UUID::make(), "Lab screen", ConnectionRoute::direct("127.0.0.1", server.port()), false,
                                 true, false);
    std::filesystem::create_directories(data.path() / ConnectionStore::directoryName);
    ConnectionInventoryFile(data.path() / ConnectionStore::directoryName / ConnectionStore::fileName)
        .save(ConnectionInventory({saved}));
    const KeychainCredentialStore keyring(ConnectionStore::keychainService);
    const auto picture = data.path() / "screen.png";

    // No password anywhere and no terminal: the sign-in is cancelled.
    auto run = snapshotSaved(data.path(), {"--saved", "Lab screen", picture.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("QUENDLE_PASSWORD"), std::string::npos) << run.err;

    // A wrong password fails with the session's text and is not kept.
    run = snapshotSaved(data.path(), {"--saved", "Lab screen", picture.string()}, {{"QUENDLE_PASSWORD", "wrong"}});
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.err.empty());
    EXPECT_EQ(keyring.password(saved.id()), std::nullopt);

    run = snapshotSaved(data.path(), {"--saved", saved.id().uuidString(), picture.string()},
                        {{"QUENDLE_PASSWORD", "Cli-Pass-1"}});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Saved a 640×480 snapshot"), std::string::npos) << run.out;
    EXPECT_TRUE(std::filesystem::file_size(picture) > 0);
    EXPECT_EQ(keyring.password(saved.id()), "Cli-Pass-1");

    // The next run signs in from the keyring.
    std::filesystem::remove(picture);
    run = snapshotSaved(data.path(), {"--saved", "Lab screen", picture.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(std::filesystem::exists(picture));

    run = snapshotSaved(data.path(), {"--saved", "Nowhere", picture.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("No saved connection is named “Nowhere”"), std::string::npos) << run.err;
}
