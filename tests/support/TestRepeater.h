#pragma once

#include "Loopback.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// A VNC repeater in the manner of UltraVNC's: viewers connect to `viewerPort()`, get the 12-byte
// greeting and send a 250-byte block ("ID:<id>" or "host:port"); servers connect to `serverPort()`
// and send "ID:<id>" in 250 bytes. Matching viewer and server are relayed both ways; a target block
// makes the repeater connect to that address and relay.
class TestRepeater {
public:
    TestRepeater();
    ~TestRepeater();

    uint16_t viewerPort() const { return viewers_->port(); }
    uint16_t serverPort() const { return servers_->port(); }
    std::vector<std::string> blocksReceived() const;  // what viewers asked for, zero padding removed

private:
    void viewerArrived(int fd);
    void serverArrived(int fd);
    int waitForServer(const std::string& id, std::chrono::milliseconds limit);

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<std::string, int> waitingServers_;
    std::vector<std::string> blocks_;
    std::unique_ptr<LoopbackServer> viewers_;
    std::unique_ptr<LoopbackServer> servers_;
};

}  // namespace testsupport
