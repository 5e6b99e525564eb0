/*
 * Pairs VNC viewers with VNC servers for the repeater tests. Each of two loopback listeners calls
 * back once per connection. A server's callback parks a duplicate of its descriptor in
 * waitingServers_ under its ID and wakes any waiting viewer. A viewer's callback records its
 * block, then either claims the parked server with the same ID or dials the port it names, and
 * relays between the two. mutex_ guards both the map and blocks_.
 */
#include "TestRepeater.h"

#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

TestRepeater::TestRepeater() {
    viewers_ = std::make_unique<LoopbackServer>([this](Peer& peer) { viewerArrived(peer.fd()); });
    servers_ = std::make_unique<LoopbackServer>([this](Peer& peer) { serverArrived(peer.fd()); });
}

TestRepeater::~TestRepeater() {
    viewers_.reset();
    servers_.reset();
    // Closes servers that no viewer claimed; a claimed descriptor was already erased from the map
    // by waitForServer.
    for (auto& [id, fd] : waitingServers_) ::close(fd);
}

std::vector<std::string> TestRepeater::blocksReceived() const {
    std::lock_guard lock(mutex_);
    return blocks_;
}

void TestRepeater::viewerArrived(int fd) {
    if (!sendAll(fd, "RFB 000.000\n")) return;
    std::string block = receive(fd, 250);
    if (block.size() != 250) return;
    // Cuts the block at its first zero byte, so "ID:42" padded with zeros to 250 bytes becomes
    // "ID:42".
    block.resize(std::strlen(block.c_str()));
    {
        std::lock_guard lock(mutex_);
        blocks_.push_back(block);
    }
    int server = -1;
    // An "ID:" block waits up to 10 s for a server with the rest as its ID; any other block is
    // read as host:port, and only the digits after its last colon are used.
    if (block.rfind("ID:", 0) == 0) {
        server = waitForServer(block.substr(3), 10s);
    } else if (const auto colon = block.rfind(':'); colon != std::string::npos) {
        server = connectTo(uint16_t(std::stoi(block.substr(colon + 1))));  // the tests only target 127.0.0.1
    }
    if (server < 0) return;
    relay(fd, server);
    ::close(server);
}

void TestRepeater::serverArrived(int fd) {
    std::string block = receive(fd, 250, 10s);
    if (block.size() != 250 || block.rfind("ID:", 0) != 0) return;
    block.resize(std::strlen(block.c_str()));
    const int copy = ::dup(fd);  // the viewer's thread relays it; this script's descriptor closes on return
    {
        std::lock_guard lock(mutex_);
        waitingServers_[block.substr(3)] = copy;
    }
    changed_.notify_all();
}

int TestRepeater::waitForServer(const std::string& id, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The wait ends false on timeout; otherwise the entry is taken and erased, so each parked
    // server goes to one viewer.
    if (!changed_.wait_for(lock, limit, [&] { return waitingServers_.count(id) > 0; })) return -1;
    const int fd = waitingServers_[id];
    waitingServers_.erase(id);
    return fd;
}

}  // namespace testsupport
