#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

class TransportNetworkConnection;

// Bytes of one rectangle taken off the wire ahead of decoding; never initialised, reused.
struct VNCStagedBytes {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    size_t size = 0;
};

// Where a decoder's stage() puts a rectangle's bytes on the receive thread. Room is granted by the
// decode pipeline, which holds a fixed amount of staged bytes at most and waits for decoding to free
// some; a rectangle that could never fit is decoded in place instead.
class VNCStagingBuffer {
public:
    class Room {
    public:
        virtual ~Room() = default;
        // Makes `bytes` hold at least `capacity` bytes, keeping its contents; false when it never can.
        virtual bool grow(VNCStagedBytes& bytes, size_t capacity) = 0;
    };

    explicit VNCStagingBuffer(Room& room) : room_(room) {}

    // Room for `length` more bytes; false when the pipeline cannot hold the rectangle.
    bool reserve(size_t length) {
        const size_t wanted = bytes_.size + length;
        return wanted <= bytes_.capacity || room_.grow(bytes_, wanted);
    }
    // The next `length` reserved bytes, for the caller to write.
    uint8_t* extend(size_t length) {
        uint8_t* out = bytes_.data.get() + bytes_.size;
        bytes_.size += length;
        return out;
    }
    // Gives back the end of what extend() handed out, keeping the first `size` bytes.
    void truncate(size_t size) { bytes_.size = std::min(bytes_.size, size); }
    // Reads `length` reserved bytes off the connection.
    void read(TransportNetworkConnection& connection, size_t length);

    size_t size() const { return bytes_.size; }
    // What decoding the staged rectangle costs, in bytes of simple work: the staged bytes, unless the
    // decoder says otherwise (a JPEG image costs far more than its bytes).
    size_t decodingCost() const { return std::max(bytes_.size, cost_); }
    void setDecodingCost(size_t cost) { cost_ = cost; }
    std::span<const uint8_t> bytes() const { return {bytes_.data.get(), bytes_.size}; }

    void start(VNCStagedBytes bytes) {
        bytes_ = std::move(bytes);
        bytes_.size = 0;
        cost_ = 0;
    }
    VNCStagedBytes take() { return std::exchange(bytes_, {}); }

private:
    Room& room_;
    VNCStagedBytes bytes_;
    size_t cost_ = 0;
};

// What stage() did with a rectangle.
enum class VNCStaging {
    inPlace,        // to be decoded from the connection; the buffer holds the bytes it already read
    staged,         // whole in the buffer, decodable beside rectangles it does not overlap
    stagedInOrder,  // whole in the buffer, but reads the framebuffer too: decoded alone, in order
};
