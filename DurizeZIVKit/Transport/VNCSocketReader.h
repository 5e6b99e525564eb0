#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

// The buffered reading of one stream socket, shared by the transports that own one. Small reads are
// served from a buffer that one system call fills as far as it can; a read of at least
// `directThreshold` bytes goes straight into the caller's memory, and whatever else has arrived fills
// the buffer in the same call, where decoders can use it in place (buffered(), consume()).
//
// The reader knows no errors of its own: the transport performs each system call, and turns the
// outcome into its own failures. Not thread-safe: it belongs to the one reader a transport allows.
class VNCSocketReader {
public:
    struct Outcome {
        size_t count = 0;    // bytes written to the caller's memory
        bool ended = false;  // the peer closed the stream before `minimumLength` bytes came
        int error = 0;       // errno of the system call that failed (never EINTR); count is then lost
    };

    VNCSocketReader(size_t capacity, size_t directThreshold)
        : buffer_(capacity), directThreshold_(std::min(directThreshold, capacity)) {}

    // Reads at least `minimumLength` (unless the stream ends or a call fails) and at most
    // `maximumLength` bytes into `out`. `receive(iovec* parts, int count, int& error)` performs one
    // scatter read (recvmsg or readv) and returns its result, setting `error` when it is negative.
    template <typename Receive>
    Outcome read(uint8_t* out, size_t minimumLength, size_t maximumLength, Receive&& receive) {
        Outcome outcome;
        outcome.count = take(out, maximumLength);
        while (outcome.count < minimumLength) {
            if (ended_) {
                outcome.ended = true;
                return outcome;
            }
            // The buffer is empty here: take() left bytes in it only if the request was satisfied.
            const size_t wanted = maximumLength - outcome.count;
            const bool direct = wanted >= directThreshold_;
            iovec parts[2] = {{out + outcome.count, wanted}, {buffer_.data(), buffer_.size()}};
            int error = 0;
            const ssize_t got = direct ? receive(parts, 2, error) : receive(parts + 1, 1, error);
            if (got > 0) {
                const size_t received = static_cast<size_t>(got);
                const size_t straight = direct ? std::min(received, wanted) : 0;
                outcome.count += straight;
                start_ = 0;
                end_ = received - straight;
                outcome.count += take(out + outcome.count, wanted - straight);
            } else if (got == 0) {
                ended_ = true;
            } else if (error != EINTR) {
                outcome.error = error;
                return outcome;
            }
        }
        return outcome;
    }

    std::span<const uint8_t> buffered() const { return {buffer_.data() + start_, end_ - start_}; }
    void consume(size_t length) {
        start_ += std::min(length, end_ - start_);
        if (start_ == end_) start_ = end_ = 0;
    }

private:
    size_t take(uint8_t* out, size_t capacity) {
        const size_t length = std::min(end_ - start_, capacity);
        if (length == 0) return 0;
        std::memcpy(out, buffer_.data() + start_, length);
        consume(length);
        return length;
    }

    std::vector<uint8_t> buffer_;
    const size_t directThreshold_;
    size_t start_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};
