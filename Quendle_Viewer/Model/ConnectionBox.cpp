#include "ConnectionBox.h"

#include "Connection/VNCConnection.h"

#include <utility>

std::shared_ptr<VNCConnection> ConnectionBox::put(std::shared_ptr<VNCConnection> connection) {
    std::lock_guard lock(lock_);
    return std::exchange(connection_, std::move(connection));
}

std::shared_ptr<VNCConnection> ConnectionBox::take() {
    std::lock_guard lock(lock_);
    return std::exchange(connection_, nullptr);
}

std::shared_ptr<VNCConnection> ConnectionBox::current() const {
    std::lock_guard lock(lock_);
    return connection_;
}

bool ConnectionBox::holds(const VNCConnection* connection) const {
    std::lock_guard lock(lock_);
    return connection_ && connection_.get() == connection;
}

void ConnectionBox::takeAndDisconnect() {
    if (auto connection = take()) connection->disconnect();
}
