#include "Encodings/ZlibStream.h"

#include "Connection/VNCError.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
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
    // RFB servers flush but never finish their streams, so the Adler-32 of the output is never compared with
    // anything: not computing it saves a pass over every inflated byte. Corrupt deflate data is still refused
    // by the decoding itself.
    inflateValidate(stream, 0);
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

namespace {

// ISA-L's failures in zlib's terms, with zlib's own messages, so errors read the same whichever library
// decoded the stream.
ZlibError errorFromISAL(int status, const inflate_state& state) {
    switch (status) {
    case ISAL_NEED_DICT: return ZlibError::fromStatus(Z_NEED_DICT, nullptr);
    case ISAL_INVALID_BLOCK: return ZlibError::fromStatus(Z_DATA_ERROR, "invalid block type");
    case ISAL_INVALID_SYMBOL: return ZlibError::fromStatus(Z_DATA_ERROR, "invalid code");
    case ISAL_INVALID_LOOKBACK: return ZlibError::fromStatus(Z_DATA_ERROR, "invalid distance too far back");
    case ISAL_INVALID_WRAPPER: return ZlibError::fromStatus(Z_DATA_ERROR, "incorrect header check");
    case ISAL_UNSUPPORTED_METHOD: return ZlibError::fromStatus(Z_DATA_ERROR, "unknown compression method");
    case ISAL_INCORRECT_CHECKSUM:
        // Before any output the only checksum is the header's.
        return ZlibError::fromStatus(Z_DATA_ERROR,
                                     state.total_out == 0 ? "incorrect header check" : "incorrect data check");
    default: return ZlibError::fromStatus(Z_STREAM_ERROR, nullptr);
    }
}

}  // namespace

ZlibStream::ZlibStream(ZlibInflater inflater)
    : inflater_(inflater), active_(inflater == ZlibInflater::isal ? ZlibInflater::isal : ZlibInflater::zlib) {
    if (inflater_ != ZlibInflater::isal) stream_ = std::make_unique<ZlibInflateStream>();
    if (inflater_ != ZlibInflater::zlib) isalState_ = std::make_unique<inflate_state>();
    if (inflater_ == ZlibInflater::adaptive) history_ = std::make_unique_for_overwrite<uint8_t[]>(ISAL_DEF_HIST_SIZE);
    reset();
}

ZlibStream::~ZlibStream() = default;

void ZlibStream::reset() {
    ended_ = false;
    fresh_ = true;
    historyLength_ = 0;
    if (inflater_ == ZlibInflater::isal) {
        isal_inflate_init(isalState_.get());
        isalState_->crc_flag = ISAL_ZLIB;  // the zlib header is parsed and checked
        return;
    }
    // An adaptive stream starts with zlib, which parses the header; a hand-over may have left it raw.
    active_ = ZlibInflater::zlib;
    z_stream* s = stream_->streamPtr();
    const int status = inflater_ == ZlibInflater::adaptive ? inflateReset2(s, MAX_WBITS) : inflateReset(s);
    if (status != Z_OK) stream_ = std::make_unique<ZlibInflateStream>();
    // Resetting keeps the choice not to compute the check value, unless the window size changed.
    inflateValidate(stream_->streamPtr(), 0);
}

void ZlibStream::beginPayload(size_t compressedLength) {
    if (inflater_ != ZlibInflater::adaptive || fresh_ || ended_) return;
    const ZlibInflater wanted = compressedLength >= isalPayloadMinimum ? ZlibInflater::isal : ZlibInflater::zlib;
    // Mid-block (a server that flushed without a sync point) the stream stays where it is.
    if (wanted != active_ && atBlockBoundary()) handOverTo(wanted);
}

// Between blocks, on a byte boundary, with no output held back: what a sync flush at a payload's end leaves.
bool ZlibStream::atBlockBoundary() const {
    if (active_ == ZlibInflater::zlib) return zlibAtBoundary_;
    // ISA-L waits in BLOCK_HDR once it has run out of input before the next header; with no header bits or
    // bytes kept, that is the same place.
    const inflate_state& s = *isalState_;
    const bool betweenBlocks = s.block_state == ISAL_BLOCK_NEW_HDR || s.block_state == ISAL_BLOCK_HDR;
    return betweenBlocks && s.read_in_length == 0 && s.tmp_in_size == 0 && s.tmp_out_valid == s.tmp_out_processed &&
           s.bfinal == 0;
}

// The next library continues as a raw deflate stream with the previous one's window as its dictionary.
void ZlibStream::handOverTo(ZlibInflater next) {
    z_stream* z = stream_->streamPtr();
    if (next == ZlibInflater::isal) {
        uInt length = ISAL_DEF_HIST_SIZE;
        inflateGetDictionary(z, history_.get(), &length);
        historyLength_ = length;
        inflate_state* s = isalState_.get();
        isal_inflate_reset(s);
        s->crc_flag = ISAL_DEFLATE;
        if (isal_inflate_set_dict(s, history_.get(), static_cast<uint32_t>(historyLength_)) != COMP_OK) return;
    } else {
        if (inflateReset2(z, -MAX_WBITS) != Z_OK) return;
        if (inflateSetDictionary(z, history_.get(), static_cast<uInt>(historyLength_)) != Z_OK) return;
        zlibAtBoundary_ = true;
    }
    active_ = next;
}

void ZlibStream::rememberOutput(const uint8_t* bytes, size_t length) {
    constexpr size_t capacity = ISAL_DEF_HIST_SIZE;
    if (length >= capacity) {
        std::memcpy(history_.get(), bytes + length - capacity, capacity);
        historyLength_ = capacity;
        return;
    }
    const size_t kept = std::min(historyLength_, capacity - length);
    std::memmove(history_.get(), history_.get() + historyLength_ - kept, kept);
    std::memcpy(history_.get() + kept, bytes, length);
    historyLength_ = kept + length;
}

ZlibStream::Step ZlibStream::inflate(std::span<const uint8_t> input, std::span<uint8_t> output) {
    if (ended_) return {0, 0, true};
    if (output.empty()) return {};
    fresh_ = false;
    return active_ == ZlibInflater::zlib ? inflateWithZlib(input, output) : inflateWithISAL(input, output);
}

ZlibStream::Step ZlibStream::inflateWithZlib(std::span<const uint8_t> input, std::span<uint8_t> output) {
    z_stream* s = stream_->streamPtr();
    // zlib counts in 32-bit units; larger spans are simply handled over several calls.
    constexpr size_t unitMaximum = std::numeric_limits<uInt>::max();
    s->next_in = const_cast<Bytef*>(input.data());
    s->avail_in = static_cast<uInt>(std::min(input.size(), unitMaximum));
    s->next_out = output.data();
    s->avail_out = static_cast<uInt>(std::min(output.size(), unitMaximum));
    const uInt inBefore = s->avail_in;
    const uInt outBefore = s->avail_out;
    // An adaptive stream stops at each block's end, so that data_type tells when a hand-over may happen.
    const int status = ::inflate(s, inflater_ == ZlibInflater::adaptive ? Z_BLOCK : Z_NO_FLUSH);
    Step step{inBefore - s->avail_in, outBefore - s->avail_out, false};
    // A call that moves nothing leaves the position as it was (it only hides a boundary from data_type).
    if (step.consumed > 0 || step.produced > 0) zlibAtBoundary_ = s->data_type == 128;  // TYPE, no bits, not last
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

ZlibStream::Step ZlibStream::inflateWithISAL(std::span<const uint8_t> input, std::span<uint8_t> output) {
    inflate_state* s = isalState_.get();
    // ISA-L counts in 32-bit units; larger spans are simply handled over several calls.
    constexpr size_t unitMaximum = std::numeric_limits<uint32_t>::max();
    s->next_in = const_cast<uint8_t*>(input.data());
    s->avail_in = static_cast<uint32_t>(std::min(input.size(), unitMaximum));
    s->next_out = output.data();
    s->avail_out = static_cast<uint32_t>(std::min(output.size(), unitMaximum));
    const uint32_t inBefore = s->avail_in;
    const uint32_t outBefore = s->avail_out;
    const int status = isal_inflate(s);
    Step step{inBefore - s->avail_in, outBefore - s->avail_out, false};
    s->next_in = nullptr;
    s->avail_in = 0;
    if (status < 0 || status == ISAL_NEED_DICT) throw errorFromISAL(status, *s);
    if (inflater_ == ZlibInflater::adaptive) rememberOutput(output.data(), step.produced);
    if (s->block_state == ISAL_BLOCK_FINISH) {
        ended_ = true;
        step.ended = true;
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
