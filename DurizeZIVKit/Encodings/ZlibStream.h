#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct z_stream_s;
struct inflate_state;

// A zlib status other than success, with the stream's message when zlib set one.
class ZlibError : public std::exception {
public:
    enum class Kind {
        unknown,
        streamEnd,
        needDict,
        errNo,
        bufferError,
        streamError,
        memoryError,
        dataError,
        versionError
    };

    static ZlibError fromStatus(int status, const char* message);

    Kind kind = Kind::unknown;
    int status = 0;
    std::optional<std::string> message;

    const char* what() const noexcept override { return text_.c_str(); }

private:
    std::string text_;
};

class ZlibStreamError : public std::exception {
public:
    enum class Kind { decompressedDataOverflow, decompressedDataLengthMismatch };

    explicit ZlibStreamError(Kind errorKind) : kind(errorKind) {}
    Kind kind;

    const char* what() const noexcept override;
};

// Owns one zlib inflate state (default window, zlib header expected). Neither copyable nor movable:
// zlib's internal state points back at the stream structure.
class ZlibInflateStream {
public:
    ZlibInflateStream();  // throws std::runtime_error when zlib cannot set the state up
    ~ZlibInflateStream();
    ZlibInflateStream(const ZlibInflateStream&) = delete;
    ZlibInflateStream& operator=(const ZlibInflateStream&) = delete;

    z_stream_s* streamPtr() const { return stream_.get(); }

private:
    struct Deleter {
        void operator()(z_stream_s* stream) const;
    };
    std::unique_ptr<z_stream_s, Deleter> stream_;
};

// Which library inflates a stream. ISA-L decodes about twice as fast as zlib but copies its 32 KiB history on
// every call, so it pays only where each call produces a lot (whole rectangles of pixels); zlib keeps small,
// frequent outputs cheap. `adaptive` picks one of the two for each payload by its compressed length, handing
// the window over when it changes (at a block boundary only, where nothing else is pending).
enum class ZlibInflater { zlib, isal, adaptive };

// One persistent inflater per compressed stream of a connection. RFB servers never restart their
// deflater between rectangles, so a stream lives as long as the decoder that owns it and is reset
// only when the server says so (Tight's reset bits).
//
// Threads: the receive thread only; no locks.
class ZlibStream {
public:
    static constexpr size_t scratchLength = 102400;

    // Payloads of at least this many compressed bytes go to ISA-L in adaptive mode.
    static constexpr size_t isalPayloadMinimum = 2048;

    explicit ZlibStream(ZlibInflater inflater = ZlibInflater::zlib);
    ~ZlibStream();

    // Announces a payload of `compressedLength` bytes, all of which pass through inflate() before the next
    // payload: in adaptive mode the library for it is chosen here.
    void beginPayload(size_t compressedLength);
    // The library inflating now (adaptive mode changes it between payloads).
    ZlibInflater activeInflater() const { return active_; }

    // Inflates all of `input` and returns what it produced. Fails with VNCError zlibDecompress when
    // zlib reports an error or the output would pass `maximumOutputLength`.
    std::vector<uint8_t> decompress(std::span<const uint8_t> input, size_t maximumOutputLength);

    // Inflates all of `input` into exactly `output.size()` bytes. Fails with VNCError zlibDecompress:
    // a ZlibError, or decompressedDataOverflow / decompressedDataLengthMismatch underneath.
    void decompressExactly(std::span<const uint8_t> input, std::span<uint8_t> output);

    // Forgets the stream's history (the server's reset instruction).
    void reset();

    struct Step {
        size_t consumed = 0;
        size_t produced = 0;
        bool ended = false;  // the deflate stream has finished; it yields nothing more
    };
    // One inflate call over `input` into `output`. A call that can make no progress returns an empty
    // step; any zlib failure is thrown as ZlibError.
    Step inflate(std::span<const uint8_t> input, std::span<uint8_t> output);
    bool hasEnded() const { return ended_; }

private:
    Step inflateWithZlib(std::span<const uint8_t> input, std::span<uint8_t> output);
    Step inflateWithISAL(std::span<const uint8_t> input, std::span<uint8_t> output);
    bool atBlockBoundary() const;
    void handOverTo(ZlibInflater next);
    void rememberOutput(const uint8_t* bytes, size_t length);

    ZlibInflater inflater_;
    ZlibInflater active_;
    std::unique_ptr<ZlibInflateStream> stream_;  // zlib's state
    std::unique_ptr<inflate_state> isalState_;   // ISA-L's state
    bool ended_ = false;
    bool fresh_ = true;            // nothing inflated since the start or the last reset
    bool zlibAtBoundary_ = false;  // adaptive mode: zlib's last move ended between blocks
    // Adaptive mode: the last 32 KiB of output while ISA-L inflates (it has no call that returns them).
    std::unique_ptr<uint8_t[]> history_;
    size_t historyLength_ = 0;
    std::vector<uint8_t> scratch_;
};
