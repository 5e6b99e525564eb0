#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <span>
#include <vector>

class TransportNetworkConnection;
class ZlibStream;

// Inflates one compressed payload straight off the wire: compressed bytes are read in chunks of at
// most 16 KiB as the stream needs them, and inflated bytes go either straight into the caller's
// memory (readExactly) or into a small window the caller parses in place (ensure/take). Neither the
// payload nor its inflated form is ever held whole, so memory stays fixed whatever the payload says.
//
// Owned by one decoder and reused for every rectangle; one payload at a time.
class ZlibPayloadReader {
public:
    static constexpr size_t chunkMaximum = 16384;
    // Compressed bytes per read for an ISA-L stream, which copies its history on every call and so
    // wants each call to produce a lot.
    static constexpr size_t largeChunk = 256 * 1024;

    // `windowCapacity` bounds ensure(); decoders that only call readExactly pass 0. Compressed bytes
    // are read `inputChunk` at a time.
    explicit ZlibPayloadReader(size_t windowCapacity = 0, size_t inputChunk = chunkMaximum);


    // Starts a payload of `compressedLength` bytes that inflates through `stream`. zlib failures are
    // thrown as VNCError zlibDecompress, wrapped in frameDecode(wrapEncoding) when one is given.
    void begin(TransportNetworkConnection& connection, ZlibStream& stream, size_t compressedLength,
               std::optional<int32_t> wrapEncoding);

    // Serves `bytes`, inflated earlier, as if they were this payload's; they must outlive the payload.
    void beginInflated(std::span<const uint8_t> bytes);

    // Inflates into `out` until `capacity` bytes or the end of the payload; returns how many.
    size_t readAvailable(uint8_t* out, size_t capacity);

    // Inflates exactly `length` bytes into `out`; less data fails with decompressedDataLengthMismatch.
    void readExactly(uint8_t* out, size_t length);

    // Makes at least `length` (at most the window capacity) inflated bytes available at data();
    // false when the payload holds no more.
    bool ensure(size_t length) { return size_t(end_ - position_) >= length || refill(length); }
    const uint8_t* data() const { return windowData_ + position_; }
    void skip(size_t length) { position_ += length; }
    // ensure + data + skip; running out is invalidData.
    const uint8_t* take(size_t length) {
        if (!ensure(length)) throwInvalidData();
        const uint8_t* bytes = data();
        position_ += length;
        return bytes;
    }

    // Reads and inflates the rest of the payload. Returns false when inflated bytes remain that the
    // caller did not use (in the window or still to come); reading stops at the first such byte.
    bool finish();
    // finish(), with left-over output reported as decompressedDataOverflow.
    void finishExactly();

private:
    bool refill(size_t length);
    size_t inflateInto(uint8_t* out, size_t capacity);
    void readInput();
    [[noreturn]] void fail(std::exception_ptr underlying) const;
    [[noreturn]] static void throwInvalidData();

    TransportNetworkConnection* connection_ = nullptr;
    ZlibStream* stream_ = nullptr;
    std::optional<int32_t> wrapEncoding_;
    size_t compressedRemaining_ = 0;  // still on the wire

    std::vector<uint8_t> input_;
    size_t inputPosition_ = 0, inputEnd_ = 0;

    std::vector<uint8_t> window_;
    const uint8_t* windowData_ = nullptr;  // window_, or the bytes of an inflated payload
    size_t position_ = 0, end_ = 0;
};
