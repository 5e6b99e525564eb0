/*
 * Adapts a shared SSHTunnelSession to VNCTransport. State queries and the state handler go to the
 * session's state box, reads and writes go to the session, and both cancelling and destruction
 * call stop(). Writes are split into pieces under writeMutex_, so the pieces of two concurrent
 * writes never interleave.
 */
#include "SSH/SSHTunnelTransport.h"

#include "SSH/SSHTunnelSession.h"
#include "Support/VNCDispatchQueue.h"

#include <algorithm>

SSHTunnelTransport::Failure::Failure(Kind kind, size_t received, size_t expected)
    : kind_(kind), received_(received), expected_(expected) {
    switch (kind) {
    case Kind::truncated:
        text_ = "The connection ended part-way through a message — " + std::to_string(received) +
                " bytes of an expected " + std::to_string(expected) + ".";
        break;
    case Kind::closed: text_ = "The connection was closed."; break;
    case Kind::concurrentRead: text_ = "A second read was started while one was still waiting."; break;
    }
}

SSHTunnelTransport::Failure SSHTunnelTransport::Failure::truncated(size_t received, size_t expected) {
    return Failure(Kind::truncated, received, expected);
}

SSHTunnelTransport::Failure SSHTunnelTransport::Failure::make(Kind kind) { return Failure(kind, 0, 0); }

SSHTunnelTransport::SSHTunnelTransport(std::shared_ptr<SSHTunnelSession> session) : session_(std::move(session)) {}

// The session is shared and may outlive this object, so stopping it here is what ends the tunnel.
SSHTunnelTransport::~SSHTunnelTransport() { session_->stop(); }

bool SSHTunnelTransport::isTransportReady() const {
    return session_->stateBox().state().kind == VNCTransportState::Kind::ready;
}

VNCTransportState SSHTunnelTransport::transportState() const { return session_->stateBox().state(); }

void SSHTunnelTransport::setTransportStateHandler(StateHandler handler) {
    session_->stateBox().setHandler(std::move(handler));
}

void SSHTunnelTransport::startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) {
    // The session is captured by shared_ptr so it lives until the block runs, and the state is
    // read when the block runs rather than at call time.
    queue->async([session = session_] {
        const auto state = session->stateBox().state();
        if (auto handler = session->stateBox().handler()) handler(state);
    });
}

void SSHTunnelTransport::cancelTransport() {
    // Unless the state is already failed or cancelled, it becomes cancelled before stop(). That is
    // final, so a later update from the tunnel's thread is ignored.
    session_->stateBox().update(VNCTransportState::cancelled());
    session_->stop();
}

size_t SSHTunnelTransport::readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) {
    return session_->read(minimumLength, maximumLength, buffer);
}

void SSHTunnelTransport::writeTransport(std::span<const uint8_t> data) {
    // Pieces are handed over one at a time, so a large write never queues more than one in the channel.
    std::lock_guard lock(writeMutex_);
    // For example, 70000 bytes go as 32768, 32768 and 4464, each awaited by writePiece before the
    // next. An empty span sends nothing.
    for (size_t offset = 0; offset < data.size(); offset += writePieceSize) {
        session_->writePiece(data.data() + offset, std::min(writePieceSize, data.size() - offset));
    }
}
