/*
 * Turns one compressed payload at a time into inflated bytes for a decoder. begin() binds a
 * connection and stream and empties both buffers; beginInflated() instead serves memory inflated
 * earlier, with no stream. Reads take what is left in the window first and then inflate more,
 * readAvailable() straight into the caller and refill() into window_ behind ensure() and take().
 * inflateInto() reads compressed chunks only once the input is used up. finish() drains what the
 * payload has left, so the next payload starts at the right place on the wire.
 */
#include "Encodings/ZlibPayloadReader.h"

#include "Connection/VNCError.h"
#include "Encodings/ZlibStream.h"
#include "Transport/TransportNetworkConnection.h"

#include <zlib.h>

#include <cstring>

ZlibPayloadReader::ZlibPayloadReader(size_t windowCapacity, size_t inputChunk)
    : input_(inputChunk), window_(windowCapacity), windowData_(window_.data()) {}

void ZlibPayloadReader::begin(TransportNetworkConnection& connection, ZlibStream& stream, size_t compressedLength,
                              std::optional<int32_t> wrapEncoding) {
    connection_ = &connection;
    stream_ = &stream;
    // Lets the stream choose its inflater from the compressed length before any byte is read.
    stream.beginPayload(compressedLength);
    wrapEncoding_ = wrapEncoding;
    compressedRemaining_ = compressedLength;
    // Input and window left from a previous payload are dropped.
    inputPosition_ = inputEnd_ = 0;
    windowData_ = window_.data();
    position_ = end_ = 0;
}

void ZlibPayloadReader::beginInflated(std::span<const uint8_t> bytes) {
    // With no stream, inflateInto() and refill() give nothing, so reads stop at the end of
    // `bytes`.
    connection_ = nullptr;
    stream_ = nullptr;
    wrapEncoding_.reset();
    compressedRemaining_ = 0;
    inputPosition_ = inputEnd_ = 0;
    windowData_ = bytes.data();
    position_ = 0;
    end_ = bytes.size();
}

size_t ZlibPayloadReader::readAvailable(uint8_t* out, size_t capacity) {
    // Window bytes go first, so readAvailable() can follow ensure() and take() without losing
    // data.
    size_t done = std::min(capacity, end_ - position_);
    if (done > 0) {
        std::memcpy(out, windowData_ + position_, done);
        position_ += done;
    }
    while (done < capacity) {
        const size_t produced = inflateInto(out + done, capacity - done);
        if (produced == 0) break;
        done += produced;
    }
    return done;
}

void ZlibPayloadReader::throwInvalidData() { throw VNCError::protocol(VNCProtocolError::Kind::invalidData); }

void ZlibPayloadReader::fail(std::exception_ptr underlying) const {
    VNCError error(VNCProtocolError::zlibDecompress(std::move(underlying)));
    if (wrapEncoding_) throw VNCError(VNCProtocolError::frameDecode(*wrapEncoding_, std::make_exception_ptr(error)));
    throw error;
}

void ZlibPayloadReader::readInput() {
    // Reads no more than the payload has left, so the next payload's bytes stay on the wire.
    const size_t length = std::min(compressedRemaining_, input_.size());
    connection_->readExact(input_.data(), length, 1, input_.size());
    compressedRemaining_ -= length;
    inputPosition_ = 0;
    inputEnd_ = length;
}

// Returns the number of bytes produced, 0 once the payload can give no more.
size_t ZlibPayloadReader::inflateInto(uint8_t* out, size_t capacity) {
    if (!stream_) return 0;  // an inflated payload has nothing more
    for (;;) {
        // Input is read only once the last chunk is used up.
        if (inputPosition_ == inputEnd_ && compressedRemaining_ > 0) readInput();
        ZlibStream::Step step;
        try {
            step = stream_->inflate({input_.data() + inputPosition_, inputEnd_ - inputPosition_}, {out, capacity});
        } catch (const ZlibError&) {
            fail(std::current_exception());
        }
        inputPosition_ += step.consumed;
        if (step.produced > 0) return step.produced;
        // After the stream's end, any compressed bytes left give no output.
        if (step.ended) return 0;
        const bool inputLeft = inputPosition_ < inputEnd_ || compressedRemaining_ > 0;
        if (!inputLeft) return 0;
        // With input and room for output zlib always moves; never spin if it does not.
        if (step.consumed == 0 && inputPosition_ < inputEnd_) {
            fail(std::make_exception_ptr(ZlibError::fromStatus(Z_BUF_ERROR, nullptr)));
        }
    }
}

void ZlibPayloadReader::readExactly(uint8_t* out, size_t length) {
    if (readAvailable(out, length) < length) {
        fail(std::make_exception_ptr(ZlibStreamError(ZlibStreamError::Kind::decompressedDataLengthMismatch)));
    }
}

bool ZlibPayloadReader::refill(size_t length) {
    if (!stream_) return false;  // an inflated payload is all there already
    if (length > window_.size()) throwInvalidData();  // a caller's bug, never the server's
    const size_t kept = end_ - position_;
    // Moves unread bytes to the front: 100 kept at position 32000 go to 0 to 99, and inflation
    // fills from 100.
    std::memmove(window_.data(), window_.data() + position_, kept);
    position_ = 0;
    end_ = kept;
    while (end_ < length) {
        const size_t produced = inflateInto(window_.data() + end_, window_.size() - end_);
        if (produced == 0) return false;
        end_ += produced;
    }
    return true;
}

bool ZlibPayloadReader::finish() {
    // Unread window bytes already mean the caller left data behind.
    if (end_ > position_) return false;
    uint8_t extra[64];
    // One inflated byte is enough to show the payload held more than was used.
    if (inflateInto(extra, sizeof extra) > 0) return false;
    // The input is used up or the deflate stream has ended; after its end nothing more can come
    // out, and the rest of the payload is read and dropped.
    while (compressedRemaining_ > 0) readInput();
    // Nothing of this payload's input is left for the next.
    inputPosition_ = inputEnd_ = 0;
    return true;
}

void ZlibPayloadReader::finishExactly() {
    if (!finish()) fail(std::make_exception_ptr(ZlibStreamError(ZlibStreamError::Kind::decompressedDataOverflow)));
}
