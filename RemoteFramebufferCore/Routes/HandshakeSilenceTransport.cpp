#include "Routes/HandshakeSilenceTransport.h"

#include "Routes/CallOnce.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace {

struct ReadOutcome {
    std::vector<uint8_t> bytes;
    std::exception_ptr error;
};

// Where the first answer of the race lands.
struct OutcomeBox {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<ReadOutcome> outcome;

    void put(ReadOutcome value) {
        {
            std::lock_guard lock(mutex);
            outcome = std::move(value);
        }
        settled.notify_all();
    }
};

}  // namespace

HandshakeSilenceTransport::Failure::Failure(double seconds) : seconds_(seconds) {
    text_ = "The server accepted the connection but did not start the VNC handshake within " +
            std::to_string(static_cast<long long>(seconds)) +
            " seconds. Through a repeater this usually means nothing is serving that ID.";
}

HandshakeSilenceTransport::Failure HandshakeSilenceTransport::Failure::silent(double seconds) { return Failure(seconds); }

HandshakeSilenceTransport::HandshakeSilenceTransport(std::shared_ptr<VNCTransport> wrapping, double timeout)
    : wrapped_(std::move(wrapping)), timeout_(timeout) {}

size_t HandshakeSilenceTransport::readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) {
    if (hasHeardAnything_.load(std::memory_order_acquire)) return wrapped_->readTransport(minimumLength, maximumLength, buffer);

    auto box = std::make_shared<OutcomeBox>();
    auto gate = std::make_shared<CallOnce<ReadOutcome>>([box](ReadOutcome outcome) { box->put(std::move(outcome)); });

    // The helper reads into its own buffer: if the deadline wins, the caller's buffer is gone.
    std::thread([wrapped = wrapped_, gate, minimumLength, maximumLength] {
        ReadOutcome outcome;
        try {
            outcome.bytes = wrapped->readTransportBytes(minimumLength, maximumLength);
        } catch (...) {
            outcome.error = std::current_exception();
        }
        gate->answer(std::move(outcome));
    }).detach();

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_);
    {
        std::unique_lock lock(box->mutex);
        box->settled.wait_until(lock, deadline, [&] { return box->outcome.has_value(); });
    }
    gate->answer(ReadOutcome{{}, std::make_exception_ptr(Failure::silent(timeout_))});

    // Whichever answer came first is in the box (or is about to be).
    ReadOutcome outcome;
    {
        std::unique_lock lock(box->mutex);
        box->settled.wait(lock, [&] { return box->outcome.has_value(); });
        outcome = std::move(*box->outcome);
    }
    if (outcome.error) std::rethrow_exception(outcome.error);
    hasHeardAnything_.store(true, std::memory_order_release);
    const size_t count = std::min(outcome.bytes.size(), maximumLength);
    if (count > 0) std::memcpy(buffer, outcome.bytes.data(), count);
    return count;
}
