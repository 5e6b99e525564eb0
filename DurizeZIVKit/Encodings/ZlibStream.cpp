#include "Encodings/ZlibStream.h"

#include "Connection/VNCError.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

ZlibError ZlibError::fromStatus(int status, const char* message) {
    struct Known {
        int status;
        Kind kind;
        const char* text;
    };
    static constexpr Known known[] = {
        {Z_STREAM_END, Kind::streamEnd, "The zlib stream ended"},
        {Z_NEED_DICT, Kind::needDict, "The zlib stream needs a preset dictionary"},
        {Z_ERRNO, Kind::errNo, "zlib reported a system error"},
        {Z_STREAM_ERROR, Kind::streamError, "The zlib stream state is inconsistent"},
        {Z_DATA_ERROR, Kind::dataError, "The zlib data is corrupt"},
        {Z_MEM_ERROR, Kind::memoryError, "zlib ran out of memory"},
        {Z_BUF_ERROR, Kind::bufferError, "zlib could not make progress"},
        {Z_VERSION_ERROR, Kind::versionError, "The zlib library version is incompatible"},
    };
    ZlibError error;
    error.status = status;
    if (message && *message) error.message = message;
    error.text_ = "zlib returned the unknown status " + std::to_string(status);
    for (const auto& k : known) {
        if (k.status == status) {
            error.kind = k.kind;
            error.text_ = k.text;
        }
    }
    if (error.message) error.text_ += " (" + *error.message + ")";
    error.text_ += '.';
    return error;
}

const char* ZlibStreamError::what() const noexcept {
    switch (kind) {
    case Kind::decompressedDataOverflow: return "The decompressed data is longer than expected.";
    case Kind::decompressedDataLengthMismatch: return "The decompressed data is shorter than expected.";
    }
    return "";
}

ZlibInflateStream::ZlibInflateStream() {
    auto* stream = new z_stream{};
    const int status = inflateInit(stream);
    if (status != Z_OK) {
        const std::string error = ZlibError::fromStatus(status, stream->msg).what();
        delete stream;
        throw std::runtime_error("ERROR (Zlib): Failed to initialize Zlib Stream (" + error + ")");
    }
    stream_.reset(stream);
}

ZlibInflateStream::~ZlibInflateStream() = default;

void ZlibInflateStream::Deleter::operator()(z_stream_s* stream) const {
    const int status = inflateEnd(stream);
    if (status != Z_OK) {
        // Only a corrupted state can refuse to end; nothing sensible can continue from there.
        std::fprintf(stderr, "ERROR (Zlib): Failed to end inflate (%s)\n",
                     ZlibError::fromStatus(status, stream->msg).what());
        std::abort();
    }
    delete stream;
}

ZlibStream::ZlibStream() : stream_(std::make_unique<ZlibInflateStream>()) {}

void ZlibStream::reset() {
    ended_ = false;
    if (inflateReset(stream_->streamPtr()) != Z_OK) stream_ = std::make_unique<ZlibInflateStream>();
}

ZlibStream::Step ZlibStream::inflate(std::span<const uint8_t> input, std::span<uint8_t> output) {
    if (ended_) return {0, 0, true};
    if (output.empty()) return {};
    z_stream* s = stream_->streamPtr();
    // zlib counts in 32-bit units; larger spans are simply handled over several calls.
    constexpr size_t unitMaximum = std::numeric_limits<uInt>::max();
    s->next_in = const_cast<Bytef*>(input.data());
    s->avail_in = static_cast<uInt>(std::min(input.size(), unitMaximum));
    s->next_out = output.data();
    s->avail_out = static_cast<uInt>(std::min(output.size(), unitMaximum));
    const uInt inBefore = s->avail_in;
    const uInt outBefore = s->avail_out;
    const int status = ::inflate(s, Z_NO_FLUSH);
    Step step{inBefore - s->avail_in, outBefore - s->avail_out, false};
    s->next_in = nullptr;
    s->avail_in = 0;
    switch (status) {
    case Z_OK: break;
    case Z_STREAM_END:
        ended_ = true;
        step.ended = true;
        break;
    case Z_BUF_ERROR:
        // Not an error: no progress was possible without more input.
        break;
    default: throw ZlibError::fromStatus(status, s->msg);
    }
    return step;
}

namespace {

[[noreturn]] void failDecompress(std::exception_ptr underlying) {
    throw VNCError(VNCProtocolError::zlibDecompress(std::move(underlying)));
}

template <typename Action>
auto zlibFailuresAsDecompressErrors(Action&& action) {
    try {
        return action();
    } catch (const ZlibError&) {
        failDecompress(std::current_exception());
    }
}

}  // namespace

std::vector<uint8_t> ZlibStream::decompress(std::span<const uint8_t> input, size_t maximumOutputLength) {
    std::vector<uint8_t> result;
    if (scratch_.size() != scratchLength) scratch_.resize(scratchLength);
    zlibFailuresAsDecompressErrors([&] {
        for (;;) {
            const Step step = inflate(input, scratch_);
            input = input.subspan(step.consumed);
            if (step.produced > maximumOutputLength - result.size()) {
                failDecompress(
                    std::make_exception_ptr(ZlibStreamError(ZlibStreamError::Kind::decompressedDataOverflow)));
            }
            result.insert(result.end(), scratch_.begin(), scratch_.begin() + static_cast<ptrdiff_t>(step.produced));
            // A full scratch area may leave output pending inside zlib even when the input is used up.
            const bool mayHaveMore = !input.empty() || step.produced == scratch_.size();
            if (step.ended || !mayHaveMore || (step.consumed == 0 && step.produced == 0)) break;
        }
        return 0;
    });
    return result;
}

void ZlibStream::decompressExactly(std::span<const uint8_t> input, std::span<uint8_t> output) {
    zlibFailuresAsDecompressErrors([&] {
        size_t total = 0;
        while (total < output.size()) {
            const Step step = inflate(input, output.subspan(total));
            input = input.subspan(step.consumed);
            total += step.produced;
            if (step.ended || (step.consumed == 0 && step.produced == 0)) break;
        }
        if (total < output.size()) {
            failDecompress(
                std::make_exception_ptr(ZlibStreamError(ZlibStreamError::Kind::decompressedDataLengthMismatch)));
        }
        // The rest of the input (typically the end of the block and a sync-flush marker) must still
        // pass through the stream, or the next payload would start in the middle of this one.
        uint8_t extra[64];
        for (;;) {
            const Step step = inflate(input, extra);
            input = input.subspan(step.consumed);
            if (step.produced > 0) {
                failDecompress(
                    std::make_exception_ptr(ZlibStreamError(ZlibStreamError::Kind::decompressedDataOverflow)));
            }
            if (step.ended || step.consumed == 0) break;
        }
        return 0;
    });
}
