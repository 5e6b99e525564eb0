#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Connections/ConnectionInventoryFile.h"
#include "support/TestFiles.h"

namespace {

ConnectionInventory inventoryOf(int count, const std::string& prefix) {
    ConnectionInventory inventory;
    for (int i = 0; i < count; ++i)
        inventory.connections.emplace_back(UUID::make(), prefix + std::to_string(i),
                                           ConnectionRoute::sshTunnel("ssh.example", 22, "viewer", "127.0.0.1", 5900),
                                           i % 2 == 0, true, false);
    return inventory;
}

// A writer process is killed at random moments while it saves again and again. Whatever moment the
// kill lands on, the document must be a whole version: the one before or one the writer finished.
TEST(ConnectionInventoryCrash, AKilledWriterLeavesAWholeDocument) {
    testsupport::TemporaryFolder folder;
    const auto document = folder.path() / "connections.json";
    const ConnectionInventoryFile file(document);
    // Each a few pages long, so that one save takes several writes.
    const ConnectionInventory versions[] = {inventoryOf(1, "first "), inventoryOf(40, "second "),
                                            inventoryOf(80, "third ")};
    file.save(versions[0]);

    // Kill points spread over a few saves' time, measured here so the test adapts to the machine.
    const auto timingStart = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i) file.save(versions[1 + i % 2]);
    file.save(versions[0]);
    const auto saveMicroseconds =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - timingStart).count() / 5;

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayMicroseconds(0, std::max<long>(saveMicroseconds * 6 / 5, 50));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    int runs = 0;
    int killedMidSave = 0;
    for (; runs < 300 && std::chrono::steady_clock::now() < deadline; ++runs) {
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            ::close(started[0]);
            const char ready = 1;
            if (::write(started[1], &ready, 1) != 1) ::_exit(4);
            for (unsigned i = 0;; ++i) {
                try {
                    file.save(versions[1 + i % 2]);
                } catch (...) {
                    ::_exit(3);
                }
            }
        }
        ::close(started[1]);
        char ready = 0;
        ASSERT_EQ(::read(started[0], &ready, 1), 1);
        ::close(started[0]);
        ::usleep(static_cast<useconds_t>(delayMicroseconds(random)));
        ::kill(writer, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed to save (exit status " << WEXITSTATUS(status) << ")";

        const auto loaded = file.load();
        ASSERT_TRUE(loaded == versions[0] || loaded == versions[1] || loaded == versions[2]) << "run " << runs;

        // A hidden temporary file left behind shows the kill landed inside a save.
        for (const auto& name : testsupport::namesIn(folder.path())) {
            if (name == "connections.json") continue;
            ASSERT_TRUE(name.starts_with(".") && name.ends_with(".tmp")) << name;
            std::filesystem::remove(folder.path() / name);
            ++killedMidSave;
        }
    }
    EXPECT_GE(runs, 50);
    EXPECT_GT(killedMidSave, 0) << "no kill landed inside a save, so nothing was tested";
    std::cout << runs << " runs, " << killedMidSave << " killed inside a save (one save takes about "
              << saveMicroseconds << " µs)\n";
}

}  // namespace
