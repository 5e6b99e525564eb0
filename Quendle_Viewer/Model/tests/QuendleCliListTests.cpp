// `quendle-cli list` run as a user runs it, over a connections.json written by hand.

#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>

#include "support/TestFiles.h"

namespace {

struct Run {
    int status;
    std::string out;
    std::string err;
};

Run listWith(const QProcessEnvironment& environment) {
    QProcess cli;
    cli.setProcessEnvironment(environment);
    cli.start(QUENDLE_CLI, {"list"});
    EXPECT_TRUE(cli.waitForFinished(30000));
    return {cli.exitCode(), cli.readAllStandardOutput().toStdString(), cli.readAllStandardError().toStdString()};
}

QProcessEnvironment dataIn(const std::filesystem::path& folder) {
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", QString::fromStdString(folder.string()));
    return environment;
}

TEST(QuendleCliList, PrintsNameIdAndRouteOfEachSavedConnection) {
    testsupport::TemporaryFolder data;
    std::filesystem::create_directories(data.path() / "RemoteFramebufferClient");
    testsupport::writeText(data.path() / "RemoteFramebufferClient" / "connections.json", R"({
  "version": 1,
  "connections": [
    {"id": "6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B", "name": "Studio", "expectsUsername": false,
     "route": {"sshTunnel": {"sshHost": "192.0.2.10", "sshPort": 22, "username": "viewer",
                             "targetHost": "127.0.0.1", "targetPort": 5900}}},
    {"id": "0B7E6A52-1C3D-4F5A-8B9C-0D1E2F3A4B5C", "name": "", "expectsUsername": true,
     "route": {"direct": {"host": "office.example", "port": 5901}, "comment": "ignored"},
     "scalesToFit": false, "sharesClipboard": false},
    {"id": "9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D", "name": "Called\tin", "expectsUsername": false,
     "route": {"listen": {"port": 5500}}}
  ]
})");
    const auto run = listWith(dataIn(data.path()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              "Studio\t6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B\t127.0.0.1:5900 via ssh 192.0.2.10\n"
              "Untitled\t0B7E6A52-1C3D-4F5A-8B9C-0D1E2F3A4B5C\toffice.example:5901\n"
              "Called in\t9A8B7C6D-5E4F-4A3B-9C2D-1E0F9A8B7C6D\tlistening on 5500\n");
}

TEST(QuendleCliList, SaysWhyTheSavedConnectionsCannotBeRead) {
    testsupport::TemporaryFolder data;
    const auto document = data.path() / "RemoteFramebufferClient" / "connections.json";
    std::filesystem::create_directories(document.parent_path());
    testsupport::writeText(document, "[]");
    auto run = listWith(dataIn(data.path()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Could not read saved connections: the file at " + document.string() +
                           " is damaged, so this app cannot read it. Nothing has been changed, and if you save a "
                           "connection, a copy of the damaged file will be kept first.\n");
    EXPECT_EQ(testsupport::readText(document), "[]");

    auto nowhere = QProcessEnvironment::systemEnvironment();
    nowhere.remove("XDG_DATA_HOME");
    nowhere.remove("HOME");
    run = listWith(nowhere);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Saved connections are unavailable: this system has no user data folder to keep them in.\n");
}

}  // namespace
