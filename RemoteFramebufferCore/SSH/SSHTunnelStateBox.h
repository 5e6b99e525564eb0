#pragma once

#include "Transport/VNCTransport.h"

#include <mutex>

// The state of one SSH tunnel transport and the handler that hears its changes. `failed` and
// `cancelled` are final: later updates are ignored.
//
// Threads: read from any thread (engine calls), written by the tunnel's thread and by cancelTransport().
class SSHTunnelStateBox {
public:
    VNCTransportState state() const {
        std::lock_guard lock(lock_);
        return state_;
    }

    VNCTransport::StateHandler handler() const {
        std::lock_guard lock(lock_);
        return handler_;
    }

    void setHandler(VNCTransport::StateHandler handler) {
        std::lock_guard lock(lock_);
        handler_ = std::move(handler);
    }

    // Returns whether the state changed; the handler hears the new state after unlocking.
    bool update(const VNCTransportState& newState) {
        VNCTransport::StateHandler handler;
        {
            std::lock_guard lock(lock_);
            if (state_.kind == VNCTransportState::Kind::failed || state_.kind == VNCTransportState::Kind::cancelled) {
                return false;
            }
            state_ = newState;
            handler = handler_;
        }
        if (handler) handler(newState);
        return true;
    }

private:
    mutable std::mutex lock_;
    VNCTransportState state_ = VNCTransportState::setup();
    VNCTransport::StateHandler handler_;
};
