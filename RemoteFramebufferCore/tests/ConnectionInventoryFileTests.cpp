/*
 * Tests ConnectionInventoryFile, which loads and saves the saved-connections document as JSON. It
 * checks how bad contents and missing, unreadable or unwritable files are reported, and that a
 * load never changes the file. A save must write an owner-only, key-sorted document and leave the
 * previous one whole when it fails. The default location and the text of each failure are checked
 * too. The fixture puts the document one folder below a temporary folder, so a first save must
 * create that folder.
 */
#include <gtest/gtest.h>

#include <map>

#include <sys/stat.h>

#include "Connections/ConnectionInventoryFile.h"
#include "support/TestFiles.h"

namespace {

using Failure = ConnectionInventoryFile::Failure;
using testsupport::namesIn;
using testsupport::readText;
using testsupport::writeText;

// One connection for each kind of route, with the three flags varied, so one save and load round
// trip exercises every route's encoding.
ConnectionInventory everyRoute() {
    return ConnectionInventory({
        StoredConnection(UUID::make(), "Direct", ConnectionRoute::direct("studio.local", 5900), false, true, true),
        StoredConnection(UUID::make(), "By ID", ConnectionRoute::repeaterIdentifier("rep", 5901, "ID:1"), true,
                         false, true),
        StoredConnection(UUID::make(), "Target", ConnectionRoute::repeaterTarget("rep", 5901, "10.0.0.9", 5900),
                         false, true, false),
        StoredConnection(UUID::make(), "Tunnel",
                         ConnectionRoute::sshTunnel("192.0.2.10", 2222, "viewer", "127.0.0.1", 5900), true, true,
                         true),
        StoredConnection(UUID::make(), "Listen", ConnectionRoute::listen(5500), false, false, false),
    });
}

class ConnectionInventoryFileTest : public testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    // The RemoteFramebufferClient folder does not exist at first; writeDocument creates it for
    // load cases, and save must create it itself.
    std::filesystem::path document = folder.path() / "RemoteFramebufferClient" / "connections.json";
    ConnectionInventoryFile file{document};

    void writeDocument(const std::string& text) {
        std::filesystem::create_directories(document.parent_path());
        writeText(document, text);
    }

    // Returns the Failure that load() throws. If load() succeeds, it records a test failure and
    // still returns a value, so the caller's comparison can run.
    Failure loadFailure() {
        try {
            file.load();
        } catch (const Failure& failure) {
            return failure;
        }
        ADD_FAILURE() << "load() succeeded";
        return Failure::noApplicationSupportDirectory();
    }
};

TEST_F(ConnectionInventoryFileTest, MissingFileIsAnEmptyDocumentAndCreatesNothing) {
    // A missing document loads as an empty inventory at version 1. load() creates neither folder
    // nor file, so currentPermissions() stays empty.
    EXPECT_EQ(file.load(), ConnectionInventory());
    EXPECT_EQ(file.load().version, 1);
    EXPECT_FALSE(std::filesystem::exists(document.parent_path()));
    EXPECT_FALSE(file.currentPermissions());
}

TEST_F(ConnectionInventoryFileTest, JudgesContents) {
    const std::string twoCases =
        R"({"direct":{"host":"h","port":1},"listen":{"port":2}})";
    const std::string good =
        R"({"id":"6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B","name":"a","expectsUsername":false,)"
        R"("route":{"listen":{"port":1}}})";
    const std::string badSecond =
        R"({"id":"7F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B","name":"b","expectsUsername":false,"route":)" + twoCases + "}";
    const auto damaged = Failure::damaged(document.string());
    // Anything but an object with an integer version and a connections array is damaged. So is a
    // string holding a byte that is not UTF-8, and so is any connection whose route names two
    // cases, even when an earlier connection is good. A version above 1 is reported as unsupported
    // before connections is examined, so version 7 with a string there, or version 2 with none, is
    // not called damaged.
    const std::vector<std::pair<std::string, Failure>> cases{
        {"", damaged},
        {"[]", damaged},
        {"not json", damaged},
        {"{\"version\":1,", damaged},
        {R"({"version":"1","connections":[]})", damaged},
        {R"({"version":null,"connections":[]})", damaged},
        {R"({"version":1.5,"connections":[]})", damaged},
        {R"({"connections":[]})", damaged},
        {R"({"version":1})", damaged},
        {R"({"version":1,"connections":{}})", damaged},
        {"{\"version\":1,\"connections\":[],\"x\":\"\xff\"}", damaged},
        {R"({"version":1,"connections":[)" + good + "," + badSecond + "]}", damaged},
        {R"({"version":2})", Failure::unsupportedVersion(2, 1)},
        {R"({"version":7,"connections":"anything at all"})", Failure::unsupportedVersion(7, 1)},
    };
    for (const auto& [text, expected] : cases) {
        writeDocument(text);
        EXPECT_EQ(loadFailure(), expected) << text;
        EXPECT_EQ(readText(document), text) << "load() must not touch the file";
    }
}

TEST_F(ConnectionInventoryFileTest, ReadsOlderVersionsAsThisFormat) {
    // Version 0 is below the current format and is read with the same rules; the loaded inventory
    // keeps 0 as its version, and unknown keys such as comment are ignored.
    writeDocument(R"({"version":0,"connections":[],"comment":"ignored"})");
    const auto inventory = file.load();
    EXPECT_EQ(inventory.version, 0);
    EXPECT_TRUE(inventory.connections.empty());
}

TEST_F(ConnectionInventoryFileTest, SavesOwnerOnlyAndLoadsAnEqualDocument) {
    const mode_t previousMask = ::umask(0);  // the mode must not depend on the process's umask
    const auto inventory = everyRoute();
    file.save(inventory);
    EXPECT_EQ(file.load(), inventory);
    EXPECT_EQ(file.currentPermissions(), 0600);
    // Only the document is left in the folder, so a save leaves no other file, such as a temporary
    // one, beside it.
    EXPECT_EQ(namesIn(document.parent_path()), std::vector<std::string>{"connections.json"});
    struct stat folderStatus {};
    ASSERT_EQ(::stat(document.parent_path().c_str(), &folderStatus), 0);
    // Masking with 07777 compares only the permission bits, not the file-type bits of st_mode.
    EXPECT_EQ(folderStatus.st_mode & 07777, 0700u) << "a created folder is private to the user";
    ::umask(previousMask);

    // An existing document with a wider mode is replaced by an owner-only one.
    ::chmod(document.c_str(), 0644);
    file.save(ConnectionInventory());
    EXPECT_EQ(file.currentPermissions(), 0600);
}

TEST_F(ConnectionInventoryFileTest, WritesSortedPrettyJSON) {
    file.save(ConnectionInventory());
    // Keys come out sorted, so connections precedes version. Indentation is two spaces, an empty
    // array prints as [], and there is no trailing newline.
    EXPECT_EQ(readText(document), "{\n  \"connections\": [],\n  \"version\": 1\n}");

    const StoredConnection listen(*UUID::fromString("6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B"), "L",
                                  ConnectionRoute::listen(5500), false, true, false);
    file.save(ConnectionInventory({listen}));
    EXPECT_EQ(readText(document), R"({
  "connections": [
    {
      "expectsUsername": false,
      "id": "6F1C2A94-3B5D-4E7F-9A10-2C3D4E5F6A7B",
      "name": "L",
      "route": {
        "listen": {
          "port": 5500
        }
      },
      "scalesToFit": true,
      "sharesClipboard": false
    }
  ],
  "version": 1
})");
}

// A 0xFF byte cannot appear in UTF-8, so encoding the name fails. That failure must leave the old
// text in place and no temporary file behind.
TEST_F(ConnectionInventoryFileTest, TextThatCannotBeEncodedLeavesThePreviousDocument) {
    file.save(everyRoute());
    const auto previousText = readText(document);
    const ConnectionInventory invalid(
        {StoredConnection(UUID::make(), "\xFF not UTF-8", ConnectionRoute::listen(1), false, true, true)});
    EXPECT_ANY_THROW(file.save(invalid));
    EXPECT_EQ(readText(document), previousText);
    EXPECT_EQ(namesIn(document.parent_path()), std::vector<std::string>{"connections.json"});
}

TEST_F(ConnectionInventoryFileTest, UnwritableFolderKeepsThePreviousDocument) {
    const auto before = everyRoute();
    file.save(before);
    const auto previousText = readText(document);

    testsupport::PermissionsEnforced enforced;
    // The mode changes below only mean something where permissions actually stop this process, so
    // the test stops unless hold() succeeds for the folder.
    ASSERT_TRUE(testsupport::PermissionsEnforced::hold(folder.path()));
    // With 0500 the folder can be listed and entered but not written, so no new file can be made
    // beside the document, and the save fails as unwritable for the document's path.
    testsupport::setMode(document.parent_path(), 0500);
    try {
        file.save(ConnectionInventory());
        FAIL() << "saved into a read-only folder";
    } catch (const Failure& failure) {
        EXPECT_EQ(failure, Failure::unwritable(document.string()));
    }
    // Write permission is restored so the folder's contents can be read back and later removed.
    testsupport::setMode(document.parent_path(), 0700);
    EXPECT_EQ(readText(document), previousText);
    EXPECT_EQ(namesIn(document.parent_path()), std::vector<std::string>{"connections.json"});
}

TEST_F(ConnectionInventoryFileTest, FileWithoutReadPermissionIsUnreadable) {
    file.save(everyRoute());
    testsupport::PermissionsEnforced enforced;
    ASSERT_TRUE(testsupport::PermissionsEnforced::hold(folder.path()));
    // Mode 0 removes read permission, so load() fails as unreadable rather than damaged, while
    // currentPermissions() still reports the mode, 0, rather than nothing.
    testsupport::setMode(document, 0);
    EXPECT_EQ(loadFailure(), Failure::unreadable(document.string()));
    EXPECT_EQ(file.currentPermissions(), 0);
}

TEST_F(ConnectionInventoryFileTest, AFolderInTheDocumentsPlaceIsUnreadable) {
    // A folder at the document's path exists but cannot be read as a file, so it is reported as
    // unreadable, not loaded as a missing document.
    std::filesystem::create_directories(document);
    EXPECT_EQ(loadFailure(), Failure::unreadable(document.string()));
}

TEST(ConnectionInventoryFileLocation, UsesTheUserDataFolder) {
    using Environment = std::map<std::string, std::string>;
    // Variables come from the map instead of the process environment, so each case sets
    // XDG_DATA_HOME and HOME exactly.
    const auto locate = [](const Environment& environment) {
        return ConnectionInventoryFile::inDefaultLocation(
                   "RemoteFramebufferClient", "connections.json",
                   [&](const char* name) -> std::optional<std::string> {
                       const auto found = environment.find(name);
                       if (found == environment.end()) return std::nullopt;
                       return found->second;
                   })
            .url.string();
    };
    EXPECT_EQ(locate({{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}),
              "/data/RemoteFramebufferClient/connections.json");
    EXPECT_EQ(locate({{"HOME", "/home/u"}}), "/home/u/.local/share/RemoteFramebufferClient/connections.json");
    // An empty or relative XDG_DATA_HOME is ignored in favour of HOME/.local/share. With no usable
    // XDG_DATA_HOME, a missing, empty or relative HOME leaves no location, and the call throws.
    EXPECT_EQ(locate({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}),
              "/home/u/.local/share/RemoteFramebufferClient/connections.json");
    EXPECT_EQ(locate({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}),
              "/home/u/.local/share/RemoteFramebufferClient/connections.json");
    for (const auto& unusable : {Environment{}, Environment{{"HOME", ""}}, Environment{{"HOME", "home"}}}) {
        try {
            locate(unusable);
            ADD_FAILURE() << "found a location";
        } catch (const Failure& failure) {
            EXPECT_EQ(failure, Failure::noApplicationSupportDirectory());
        }
    }
}

TEST(ConnectionInventoryFileFailure, Texts) {
    struct Case {
        Failure failure;
        const char* description;
        const char* errorDescription;
    };
    // The wording of unsupportedVersion's description depends on the versions: 2 against 1 is
    // called newer, while -3 is only called a format this app does not read. errorDescription says
    // newer in both cases.
    const Case cases[] = {
        {Failure::unreadable("/d/c.json"), "the file at /d/c.json could not be read.",
         "Your saved connections could not be read. Nothing has been changed or deleted. (/d/c.json)"},
        {Failure::unwritable("/d/c.json"), "the file at /d/c.json could not be written.",
         "Your saved connections could not be written, so that change was not kept. (/d/c.json)"},
        {Failure::damaged("/d/c.json"),
         "the file at /d/c.json is damaged, so this app cannot read it. Nothing has been changed, and if you save a "
         "connection, a copy of the damaged file will be kept first.",
         "Your saved connections could not be read, because the file is damaged. Nothing has been changed or "
         "deleted. (/d/c.json)"},
        {Failure::unsupportedVersion(2, 1),
         "the file was written by a newer version of this app (format 2; this one reads 1). Nothing has been "
         "changed.",
         "Your saved connections were written by a newer version of this app and cannot be read safely, so they "
         "have been left untouched. Update the app to open them. (File version 2; this app reads 1.)"},
        {Failure::unsupportedVersion(-3, 1),
         "the file is in format -3, which this app does not read (it expects 1). Nothing has been changed.",
         "Your saved connections were written by a newer version of this app and cannot be read safely, so they "
         "have been left untouched. Update the app to open them. (File version -3; this app reads 1.)"},
        {Failure::noApplicationSupportDirectory(), "this system has no user data folder to keep them in.",
         "Saved connections cannot be reached, because this computer has no user data folder available to the "
         "app."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.failure.description(), c.description);
        EXPECT_EQ(c.failure.errorDescription(), c.errorDescription);
        // what() returns the errorDescription text, so code that only calls what() still shows the
        // user-facing wording.
        EXPECT_STREQ(c.failure.what(), c.errorDescription);
    }
}

}  // namespace
