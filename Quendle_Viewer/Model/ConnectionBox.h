#pragma once

#include <memory>
#include <mutex>

class VNCConnection;

// Holds a session's live engine connection. Any thread may look, put or take; the view reads it
// while the model replaces or ends it.
class ConnectionBox {
public:
    // Puts `connection` in and returns the one it replaces, if any.
    std::shared_ptr<VNCConnection> put(std::shared_ptr<VNCConnection> connection);
    // Takes the connection out; none when empty.
    std::shared_ptr<VNCConnection> take();
    std::shared_ptr<VNCConnection> current() const;
    bool holds(const VNCConnection* connection) const;

    // Takes the connection out and disconnects it (outside the lock).
    void takeAndDisconnect();

private:
    mutable std::mutex lock_;
    std::shared_ptr<VNCConnection> connection_;
};
