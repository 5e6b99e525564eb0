/*
 * Tests how ConnectionInventoryKeeper decides what a save may do to the connections file, based on
 * the most recent load. That load can leave the file free to overwrite, require an exact copy to
 * be kept first, or forbid replacing it. Each test builds a keeper over a file in a temporary
 * folder, with a fixed clock, a time zone and an optional writer hook that takes over the write.
 * It then checks the returned SaveOutcome or thrown Refusal and which files are left in the
 * folder. Later tests cover the set of ids the keeper believes the file holds, that asking about
 * it does not wait behind a save, and the texts shown for refusals and notices.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "Connections/ConnectionInventoryKeeper.h"
#include "support/Failures.h"
#include "support/TestFiles.h"

namespace {

using namespace std::chrono_literals;
using Failure = ConnectionInventoryFile::Failure;
using Refusal = ConnectionInventoryKeeper::Refusal;
using SaveOutcome = ConnectionInventoryKeeper::SaveOutcome;
using FileReach = ConnectionInventoryKeeper::FileReach;
using testsupport::failureOf;
using testsupport::namesIn;
using testsupport::readText;
using testsupport::writeText;

// Every keeper's clock returns this one moment, so the stamp in each copy name is predictable.
const auto stampMoment = std::chrono::sys_days{std::chrono::year{2025} / 3 / 4} + 9h + 15min + 30s;
// JSON cut off inside an object, so loading it fails as damaged rather than as an unsupported
// version.
const std::string damagedText = "{\"version\": 1, \"connections\": [ {\"truncated";

// A fresh id each call, on a direct route to name.local port 5900; the tests only rely on the id
// and the name.
StoredConnection connection(const std::string& name) {
    return StoredConnection(UUID::make(), name, ConnectionRoute::direct(name + ".local", 5900), false, true, true);
}

class KeeperTest : public testing::Test {
protected:
    testsupport::TemporaryFolder folder;
    // Members initialise in declaration order, so document and firstCopy can use folder, and
    // keeper, declared last, can use document.
    std::filesystem::path document = folder.path() / "connections.json";
    // The name a copy of document gets when made at stampMoment with a zero offset: the stem,
    // "-unreadable-", the stamp, then the original extension.
    std::filesystem::path firstCopy = folder.path() / "connections-unreadable-2025-03-04-091530.json";
    ConnectionInventory edited{{connection("edited")}};

    // The keeper takes the path when built, so a test that reassigns document must call this again
    // to get a keeper that watches the new path.
    std::unique_ptr<ConnectionInventoryKeeper> makeKeeper(ConnectionInventoryKeeper::Writer write = {},
                                                          TimeZone zone = TimeZone::fixed(0)) {
        return std::make_unique<ConnectionInventoryKeeper>(
            ConnectionInventoryFile(document), [] { return stampMoment; }, zone, std::move(write));
    }
    std::unique_ptr<ConnectionInventoryKeeper> keeper = makeKeeper();

    // Runs save and returns the Refusal it throws, so tests can compare refusals by value.
    Refusal refusalOfSave(const ConnectionInventory& inventory) {
        return failureOf<Refusal>([&] { keeper->save(inventory); });
    }
    void loadExpectingFailure(const Failure& expected) {
        EXPECT_EQ(failureOf<Failure>([&] { keeper->load(); }), expected);
    }
    std::vector<std::string> files() { return namesIn(folder.path()); }
};

// With no load yet, save refuses whether or not a file exists, and a damaged file already there is
// left byte for byte as it was.
TEST_F(KeeperTest, RefusesToSaveBeforeAnyRead) {
    EXPECT_EQ(refusalOfSave(edited), Refusal::notYetRead());
    EXPECT_TRUE(files().empty());

    writeText(document, damagedText);
    EXPECT_EQ(refusalOfSave(edited), Refusal::notYetRead());
    EXPECT_EQ(readText(document), damagedText);
}

// Loading a missing file gives an empty inventory and still counts as a read, so the save writes
// directly and no copy is made.
TEST_F(KeeperTest, SavesWithoutACopyWhenThereWasNoFile) {
    EXPECT_EQ(keeper->load(), ConnectionInventory());
    EXPECT_EQ(keeper->save(edited), SaveOutcome::saved());
    EXPECT_EQ(ConnectionInventoryFile(document).load(), edited);
    EXPECT_EQ(files(), std::vector<std::string>{"connections.json"});
}

// After a damaged load, the first save copies the file exactly, with mode 0600, then writes the
// new list and returns a notice naming the copy.
TEST_F(KeeperTest, KeepsAnExactCopyOfADamagedFileOnceThenSavesNormally) {
    writeText(document, damagedText);
    loadExpectingFailure(Failure::damaged(document.string()));

    const auto outcome = keeper->save(edited);
    EXPECT_EQ(outcome, SaveOutcome::savedAfterKeepingCopy(firstCopy));
    EXPECT_EQ(readText(firstCopy), damagedText);
    EXPECT_EQ(ConnectionInventoryFile(firstCopy).currentPermissions(), 0600);
    EXPECT_EQ(ConnectionInventoryFile(document).load(), edited);
    EXPECT_EQ(outcome.notice(),
              "Your saved connections could not be read, so the file they were in was copied to " +
                  firstCopy.string() + " before this change was saved. The copy is exactly as the file was.");

    // The file now holds what this keeper wrote itself, so the second save makes no further copy;
    // only one copy exists afterwards.
    ConnectionInventory again{{connection("again")}};
    EXPECT_EQ(keeper->save(again), SaveOutcome::saved());
    EXPECT_EQ(files(), (std::vector<std::string>{"connections-unreadable-2025-03-04-091530.json",
                                                 "connections.json"}));
}

// An existing file at firstCopy is never overwritten: the next saves take the "-2" and then "-3"
// suffixes, and the original keeps its text.
TEST_F(KeeperTest, TakesTheNextFreeCopyNameAndTheKeepersTimeZone) {
    const auto second = folder.path() / "connections-unreadable-2025-03-04-091530-2.json";
    const auto third = folder.path() / "connections-unreadable-2025-03-04-091530-3.json";
    writeText(firstCopy, "someone else's");
    for (const auto& expected : {second, third}) {
        writeText(document, damagedText);
        // A new keeper each round, so each save follows its own damaged load rather than the
        // previous round's successful save.
        keeper = makeKeeper();
        loadExpectingFailure(Failure::damaged(document.string()));
        EXPECT_EQ(keeper->save(edited), SaveOutcome::savedAfterKeepingCopy(expected));
        EXPECT_EQ(readText(expected), damagedText);
    }
    EXPECT_EQ(readText(firstCopy), "someone else's");

    // A fixed offset of 3600 seconds moves the hour in the stamp up by one, which shows the name
    // uses the keeper's zone.
    auto eastern = makeKeeper({}, TimeZone::fixed(3600));
    writeText(document, damagedText);
    EXPECT_THROW(eastern->load(), Failure);
    EXPECT_EQ(eastern->save(edited),
              SaveOutcome::savedAfterKeepingCopy(folder.path() / "connections-unreadable-2025-03-04-101530.json"));
}

// With no extension on document, the copy name has none either; only the stem and stamp remain.
TEST_F(KeeperTest, CopyNamesWithoutAnExtension) {
    document = folder.path() / "connections";
    keeper = makeKeeper();
    writeText(document, damagedText);
    EXPECT_THROW(keeper->load(), Failure);
    EXPECT_EQ(keeper->save(edited),
              SaveOutcome::savedAfterKeepingCopy(folder.path() / "connections-unreadable-2025-03-04-091530"));
}

// The file's content differs from what was loaded, so the save refuses as changedSinceRead, writes
// nothing and makes no copy.
TEST_F(KeeperTest, RefusesWhenTheDamagedFileChangedSinceItWasRead) {
    writeText(document, damagedText);
    loadExpectingFailure(Failure::damaged(document.string()));
    writeText(document, damagedText + " edited elsewhere");

    EXPECT_EQ(refusalOfSave(edited), Refusal::changedSinceRead(document.string()));
    EXPECT_EQ(readText(document), damagedText + " edited elsewhere");
    EXPECT_EQ(files(), std::vector<std::string>{"connections.json"});
}

// The damaged file is gone by save time, so there is nothing to preserve and the save writes
// without a copy.
TEST_F(KeeperTest, SavesWithoutACopyWhenTheDamagedFileWasDeleted) {
    writeText(document, damagedText);
    loadExpectingFailure(Failure::damaged(document.string()));
    std::filesystem::remove(document);

    EXPECT_EQ(keeper->save(edited), SaveOutcome::saved());
    EXPECT_EQ(files(), std::vector<std::string>{"connections.json"});
}

// A file that could not be read at load time (mode 0) cannot be copied either, so the save
// refuses. Once it is readable again, its content is not what was read, so the refusal becomes
// changedSinceRead.
TEST_F(KeeperTest, UnreadableThenReadableFileCountsAsChanged) {
    writeText(document, R"({"version":1,"connections":[]})");
    {
        testsupport::PermissionsEnforced enforced;
        // The test stops unless hold reports true for the folder, because the mode-based refusals
        // below depend on it.
        ASSERT_TRUE(testsupport::PermissionsEnforced::hold(folder.path()));
        testsupport::setMode(document, 0);
        loadExpectingFailure(Failure::unreadable(document.string()));
        EXPECT_EQ(refusalOfSave(edited), Refusal::couldNotKeepACopy(document.string()));

        testsupport::setMode(document, 0600);
        EXPECT_EQ(refusalOfSave(edited), Refusal::changedSinceRead(document.string()));
    }
    // Outside the block the file reads normally and still holds exactly what was written before,
    // with no copy beside it.
    EXPECT_EQ(readText(document), R"({"version":1,"connections":[]})");
    EXPECT_EQ(files(), std::vector<std::string>{"connections.json"});
}

// With the folder at 0500, no copy can be created, so the save refuses rather than overwrite a
// damaged file without a copy. Write access is restored before the checks.
TEST_F(KeeperTest, RefusesWhenNoCopyCanBeWritten) {
    writeText(document, damagedText);
    loadExpectingFailure(Failure::damaged(document.string()));
    testsupport::PermissionsEnforced enforced;
    ASSERT_TRUE(testsupport::PermissionsEnforced::hold(folder.path()));
    testsupport::setMode(folder.path(), 0500);
    EXPECT_EQ(refusalOfSave(edited), Refusal::couldNotKeepACopy(document.string()));
    testsupport::setMode(folder.path(), 0700);
    EXPECT_EQ(readText(document), damagedText);
    EXPECT_EQ(files(), std::vector<std::string>{"connections.json"});
}

// A file in format 2, when this build reads 1, is refused on every attempt, not only the first,
// and is never copied or replaced.
TEST_F(KeeperTest, NeverReplacesANewerFile) {
    const std::string newer = R"({"version":2,"connections":"a future format"})";
    writeText(document, newer);
    loadExpectingFailure(Failure::unsupportedVersion(2, 1));
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(refusalOfSave(edited), Refusal::unsupportedVersion(2, 1));
    EXPECT_EQ(readText(document), newer);
    EXPECT_EQ(files(), std::vector<std::string>{"connections.json"});

    // Only a read that succeeds opens the way again.
    writeText(document, R"({"version":1,"connections":[]})");
    // Only this successful load of a format-1 file lets the next save through.
    keeper->load();
    EXPECT_EQ(keeper->save(edited), SaveOutcome::saved());
}

// The writer hook fails on its first call only. After that failure, the copy just made is removed
// and the damaged file is untouched, so the second save makes the copy again under the same first
// name.
TEST_F(KeeperTest, AFailedWriteRemovesItsCopyAndTheNextSaveTriesAgain) {
    int writes = 0;
    keeper = makeKeeper([&](const ConnectionInventoryFile& file, const ConnectionInventory& inventory) {
        if (++writes == 1) throw Failure::unwritable(file.path());
        file.save(inventory);
    });
    writeText(document, damagedText);
    loadExpectingFailure(Failure::damaged(document.string()));

    EXPECT_EQ(failureOf<Failure>([&] { keeper->save(edited); }), Failure::unwritable(document.string()));
    EXPECT_EQ(files(), std::vector<std::string>{"connections.json"});
    EXPECT_EQ(readText(document), damagedText);

    EXPECT_EQ(keeper->save(edited), SaveOutcome::savedAfterKeepingCopy(firstCopy));
    EXPECT_EQ(readText(firstCopy), damagedText);
}

// fileHolds answers from the ids of the last successful load or save, not from the file on disk.
// secretsMayBeWritten needs three things: the id in the listed connections, a keeper, and that
// keeper's file holding the id. The four checks below each drop one of these.
TEST_F(KeeperTest, TracksWhichConnectionsTheFileHolds) {
    const auto kept = connection("kept");
    const auto added = connection("added");
    ConnectionInventoryFile(document).save(ConnectionInventory({kept}));
    EXPECT_FALSE(keeper->fileHolds(kept.id()));
    keeper->load();
    EXPECT_TRUE(keeper->fileHolds(kept.id()));

    const std::vector listed{kept, added};
    EXPECT_TRUE(ConnectionInventoryKeeper::secretsMayBeWritten(kept.id(), listed, keeper.get()));
    EXPECT_FALSE(ConnectionInventoryKeeper::secretsMayBeWritten(added.id(), listed, keeper.get()));
    EXPECT_FALSE(ConnectionInventoryKeeper::secretsMayBeWritten(kept.id(), listed, nullptr));
    EXPECT_FALSE(ConnectionInventoryKeeper::secretsMayBeWritten(kept.id(), {added}, keeper.get()));

    // The saved list included added, so the file now holds it.
    keeper->save(ConnectionInventory(listed));
    EXPECT_TRUE(ConnectionInventoryKeeper::secretsMayBeWritten(added.id(), listed, keeper.get()));

    // A failed write leaves the set as it was; a failed read empties it.
    keeper = makeKeeper([](const ConnectionInventoryFile& file, const ConnectionInventory&) {
        // This writer fails every time, so no save through this keeper changes the file or the
        // held set.
        throw Failure::unwritable(file.path());
    });
    // The document still holds kept and added from the save above.
    keeper->load();
    EXPECT_THROW(keeper->save(ConnectionInventory({kept})), Failure);
    EXPECT_TRUE(keeper->fileHolds(added.id()));
    // A failed load clears the held set, so even kept is reported as not held.
    writeText(document, damagedText);
    EXPECT_THROW(keeper->load(), Failure);
    EXPECT_FALSE(keeper->fileHolds(kept.id()));
}

// The writer hook signals that it has started, then waits up to 10s for answered. fileHolds is
// asked during that wait and must return the pre-save set without waiting for the save to finish.
TEST_F(KeeperTest, FileHoldsDoesNotWaitForASaveInProgress) {
    const auto kept = connection("kept");
    ConnectionInventoryFile(document).save(ConnectionInventory({kept}));
    std::promise<void> writing;
    std::promise<void> answered;
    auto answeredFuture = answered.get_future().share();
    keeper = makeKeeper([&](const ConnectionInventoryFile& file, const ConnectionInventory& inventory) {
        writing.set_value();
        answeredFuture.wait_for(10s);  // bounded, so a fault fails the test instead of hanging it
        file.save(inventory);
    });
    keeper->load();
    // The save runs on another thread so this one can ask fileHolds while the write is in
    // progress.
    auto saving = std::async(std::launch::async, [&] { return keeper->save(edited); });
    // Blocks until the hook has been entered, so the save is mid-write when fileHolds is asked.
    writing.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(keeper->fileHolds(kept.id()));
    answered.set_value();
    // answered is set only after fileHolds returns. If fileHolds had waited for the save, the hook
    // would run out its 10s wait first, and the elapsed time would exceed this 5s bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(saving.get(), SaveOutcome::saved());
    // The save replaced the file with edited alone, so kept is no longer held.
    EXPECT_FALSE(keeper->fileHolds(kept.id()));
}

// Each refusal has two texts. The byPath text names the file and says "quits"; the
// notFromOutsideTheApp text leaves out the path and says "closed". The default description and
// what() both give the byPath text. notYetRead reads the same either way.
TEST(KeeperTexts, RefusalsAndNotices) {
    const std::string path = "/home/u/.local/share/RemoteFramebufferClient/connections.json";
    struct Case {
        Refusal refusal;
        std::string byPath;
        std::string notFromOutside;
    };
    const Case cases[] = {
        {Refusal::unsupportedVersion(3, 1),
         "the file was written by a newer version of this app (format 3; this one reads 1). Nothing has been "
         "changed. To keep it that way, this change is kept only until the app quits.",
         "the file was written by a newer version of this app (format 3; this one reads 1). Nothing has been "
         "changed. To keep it that way, this change is kept only until the app is closed."},
        {Refusal::couldNotKeepACopy(path),
         "the file at " + path +
             " could not be read or copied, so it has not been replaced. Nothing has been changed, and this change "
             "is kept only until the app quits.",
         "the file they are kept in could not be read or copied, so it has not been replaced. Nothing has been "
         "changed, and this change is kept only until the app is closed."},
        {Refusal::changedSinceRead(path),
         "the app has not read them as they are now. The file at " + path +
             " has changed since the app opened, or could not be read then and can be now, so it has not been "
             "replaced with a list made before that. Nothing has been changed, and this change is kept only until "
             "the app quits. Quit the app and open it again to read the file as it is.",
         "the app has not read them as they are now. The file they are kept in has changed since the app opened, "
         "or could not be read then and can be now, so it has not been replaced with a list made before that. "
         "Nothing has been changed, and this change is kept only until the app is closed. Close the app "
         "completely, by swiping it away in the app switcher, and open it again to read the file as it is."},
        {Refusal::notYetRead(),
         "the saved ones have not finished loading, and saving now would replace them. Try again in a moment.",
         "the saved ones have not finished loading, and saving now would replace them. Try again in a moment."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.refusal.description(FileReach::byPath), c.byPath);
        EXPECT_EQ(c.refusal.description(FileReach::notFromOutsideTheApp), c.notFromOutside);
        EXPECT_EQ(c.refusal.description(), c.byPath);
        EXPECT_EQ(c.refusal.what(), c.byPath);
    }

    // A plain save gives no notice under either reach. The kept-copy notice for
    // notFromOutsideTheApp leaves out the copy's path.
    EXPECT_FALSE(SaveOutcome::saved().notice(FileReach::byPath));
    EXPECT_FALSE(SaveOutcome::saved().notice(FileReach::notFromOutsideTheApp));
    EXPECT_EQ(SaveOutcome::savedAfterKeepingCopy("/d/connections-unreadable-2025-03-04-091530.json")
                  .notice(FileReach::notFromOutsideTheApp),
              "Your saved connections could not be read, so an exact copy of the file they were in was kept inside "
              "the app before this change was saved. The Files app cannot show it, and deleting the app deletes "
              "it.");
}

}  // namespace
