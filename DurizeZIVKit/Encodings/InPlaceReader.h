#pragma once

#include "Connection/VNCError.h"
#include "Transport/TransportNetworkConnection.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Hands a decoder the small pieces of a rectangle (tile headers, sub-rectangles) where the transport
// already holds them: no copy and no call into the transport per piece. Only a piece that has not
// wholly arrived is read into a scratch area, which refills the transport's buffer. A piece stays
// valid until the next take(); none is longer than Capacity. What was taken is consumed from the
// transport when the reader goes.
template <size_t Capacity>
class InPlaceReader {
public:
    explicit InPlaceReader(TransportNetworkConnection& connection)
        : connection_(connection), buffered_(connection.bufferedBytes()) {}
    ~InPlaceReader() { connection_.consumeBuffered(used_); }
    InPlaceReader(const InPlaceReader&) = delete;
    InPlaceReader& operator=(const InPlaceReader&) = delete;

    const uint8_t* take(size_t length) {
        if (buffered_.size() - used_ >= length) [[likely]] {
            const uint8_t* piece = buffered_.data() + used_;
            used_ += length;
            return piece;
        }
        return takeArriving(length);
    }
    uint8_t takeByte() { return *take(1); }
    // Whether take(length) would be served from what has arrived: when not, it reads, and earlier pieces go.
    bool holds(size_t length) const { return buffered_.size() - used_ >= length; }

private:
    [[gnu::noinline]] const uint8_t* takeArriving(size_t length) {
        if (length > Capacity) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);  // a caller's bug
        connection_.consumeBuffered(used_);
        used_ = 0;
        connection_.readExact(scratch_.data(), length, 1, length);
        buffered_ = connection_.bufferedBytes();
        return scratch_.data();
    }

    TransportNetworkConnection& connection_;
    std::span<const uint8_t> buffered_;
    size_t used_ = 0;
    std::array<uint8_t, Capacity> scratch_;
};
