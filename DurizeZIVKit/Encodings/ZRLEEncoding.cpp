/*
 * Decodes ZRLE rectangles of 32-bit pixels, either straight from the connection or from bytes
 * staged earlier. decode() and stage() both read the payload length and start reader_ on the
 * connection-long zStream_. Where the tile bound allows, they inflate the whole payload at once:
 * decode() into the reused inflated_ buffer, stage() into the staging buffer for decodeStaged() to
 * use later. decodeTiles() then walks 64 × 64 tiles row by row through reader_. Each tile is
 * decoded into a slot of pending_, or into a fill when solid, and the framebuffer gets them
 * sixteen at a time. reader_ must be begun before decodeTiles() reads from it.
 */
#include "Encodings/ZRLEEncoding.h"

#include "Encodings/PackedPixels.h"

#include "Connection/VNCError.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>

namespace {

// Large enough for the biggest single take (a 127-colour palette) many times over, so refills,
// which move the unread rest to the front, stay rare.
constexpr size_t windowCapacity = 32 * 1024;

// The destination value of a CPIXEL: its bytes are already blue, green, red.
inline uint32_t destinationPixel(const uint8_t* p) {
    // Alpha is forced opaque and the first byte lands lowest: bytes 0x10, 0x20, 0x30 give
    // 0xFF302010.
    return 0xFF000000u | p[0] | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
}

// Throws the protocol error of `kind` and never returns, so callers need no value after it.
[[noreturn]] void fail(VNCProtocolError::Kind kind) { throw VNCError::protocol(kind); }

}  // namespace

// Payloads are inflated whole, in large calls: what ISA-L is fastest at; small ones go to zlib.
ZRLEEncoding::ZRLEEncoding() : zStream_(ZlibInflater::adaptive), reader_(windowCapacity, ZlibPayloadReader::largeChunk) {}

size_t ZRLEEncoding::tileDataBound(const VNCRegion& rectangle) {
    // Tiles per axis round up: a 100 × 70 rectangle has 2 × 2 = 4 tiles.
    const size_t tiles = (rectangle.width() + tileSize - 1) / tileSize * ((rectangle.height() + tileSize - 1) / tileSize);
    // For that rectangle: 100 × 70 × 4 = 28000 plus 4 × (1 + 127 × 3) = 1528, a bound of 29528
    // bytes.
    return size_t(rectangle.width()) * rectangle.height() * 4 + tiles * (1 + 127 * bytesPerCPixel);
}

namespace {

bool isSupported(const VNCFramebuffer& framebuffer) {
    // Only 4-byte, 32-bit source pixels are decoded; anything else is refused by decode() and left
    // in place by stage().
    const auto& source = framebuffer.sourceProperties();
    return source.bytesPerPixel == 4 && source.bitsPerPixel == 32;
}

uint32_t readPayloadLength(const VNCRegion& rectangle, TransportNetworkConnection& connection, VNCLogger& logger) {
    // The compressed length may not exceed eight bytes a pixel plus payloadOverhead; an empty
    // rectangle still allows 65536.
    const size_t bound = size_t(rectangle.width()) * rectangle.height() * 8 + ZRLEEncoding::payloadOverhead;
    const uint32_t length = connection.readUInt32();
    // Checked before the reader is begun, so a too-large length reads nothing further.
    if (length > bound) fail(VNCProtocolError::Kind::invalidData);
    // A zero length is only logged; decoding then goes on with an empty payload.
    if (length == 0) logger.logDebug([] { return std::string("Nothing to Zlib download, skipping"); });
    return length;
}

}  // namespace

void ZRLEEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                          TransportNetworkConnection& connection, VNCLogger& logger) {
    if (!isSupported(framebuffer)) {
        throw VNCError(VNCProtocolError::zrleUnsupportedBitsPerPixel(framebuffer.sourceProperties().bitsPerPixel));
    }
    // No wrap encoding is given, so zlib failures surface as zlibDecompress rather than wrapped in
    // frameDecode.
    reader_.begin(connection, zStream_, readPayloadLength(rectangle, connection, logger), std::nullopt);
    // Inflated whole first where that fits: one large inflate call is much cheaper than many small ones.
    const size_t bound = tileDataBound(rectangle);
    if (bound < wholePayloadLimit) {
        // The buffer only grows, and it holds one byte past the bound so inflateWhole can see an
        // excess byte.
        if (inflatedCapacity_ < bound + 1) {
            inflated_ = std::make_unique_for_overwrite<uint8_t[]>(bound + 1);
            inflatedCapacity_ = bound + 1;
        }
        const size_t inflated = inflateWhole(inflated_.get(), bound);
        // The reader is re-pointed at the inflated bytes, so decodeTiles() parses memory instead
        // of the stream; inflated_ must stay untouched until it returns.
        reader_.beginInflated({inflated_.get(), inflated});
    }
    // At or above wholePayloadLimit the reader is still on the connection, and tiles are inflated
    // through its window as they are parsed.
    decodeTiles(rectangle, framebuffer);
}

size_t ZRLEEncoding::inflateWhole(uint8_t* out, size_t bound) {
    // Asking for bound + 1 bytes means one byte too many shows up as inflated > bound.
    const size_t inflated = reader_.readAvailable(out, bound + 1);
    // More than any tiles can take: bytes that belong to no tile.
    if (inflated > bound) fail(VNCProtocolError::Kind::invalidData);
    // A short read means the payload gave all it has, so finish() here reads and drops any
    // compressed bytes left on the wire.
    reader_.finish();
    return inflated;
}

// The stream is inflated here, in order, and the tiles are decoded from the result on a decode thread.
VNCStaging ZRLEEncoding::stage(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                               TransportNetworkConnection& connection, VNCLogger& logger, VNCStagingBuffer& staging) {
    const size_t bound = tileDataBound(rectangle);
    // Nothing is read when the source format is unsupported or the pipeline refuses room, so the
    // rectangle can still be decoded from the connection.
    if (!isSupported(framebuffer) || !staging.reserve(bound + 1)) return VNCStaging::inPlace;
    reader_.begin(connection, zStream_, readPayloadLength(rectangle, connection, logger), std::nullopt);
    // extend() hands inflateWhole() the whole bound + 1 reservation to fill.
    const size_t inflated = inflateWhole(staging.extend(bound + 1), bound);
    staging.truncate(inflated);
    // Staged rather than stagedInOrder: decodeTiles() only writes to the framebuffer and reads
    // nothing back from it.
    return VNCStaging::staged;
}

void ZRLEEncoding::decodeStaged(const VNCRegion& rectangle, VNCFramebuffer& framebuffer, std::span<const uint8_t> bytes,
                                TransportNetworkConnection&, VNCLogger&) {
    // The connection is not touched: the bytes were inflated at staging time and must outlive
    // decodeTiles().
    reader_.beginInflated(bytes);
    decodeTiles(rectangle, framebuffer);
}

void ZRLEEncoding::decodeTiles(const VNCRegion& rectangle, VNCFramebuffer& framebuffer) {
    // Sized once: 16 tiles × 64 × 64 = 65536 pixels, one slot per batched tile.
    if (pending_.empty()) pending_.resize(tilesPerWrite * tileSize * tileSize);
    // Each rectangle starts an empty batch.
    waitingCount_ = 0;
    try {
        for (size_t y = 0; y < rectangle.height(); y += tileSize) {
            // Edge tiles shrink: in a 100-wide rectangle the tile at x = 64 is 36 wide.
            const size_t height = std::min(tileSize, rectangle.height() - y);
            for (size_t x = 0; x < rectangle.width(); x += tileSize) {
                const size_t width = std::min(tileSize, rectangle.width() - x);
                decodeTile(VNCRegion(static_cast<uint16_t>(rectangle.x() + x),
                                     static_cast<uint16_t>(rectangle.y() + y), static_cast<uint16_t>(width),
                                     static_cast<uint16_t>(height)),
                           framebuffer);
            }
        }
    } catch (...) {
        writeTiles(framebuffer);  // the tiles before a failure stay painted
        throw;
    }
    writeTiles(framebuffer);
    // Every inflated byte must belong to a tile.
    if (!reader_.finish()) fail(VNCProtocolError::Kind::invalidData);
    // Reported once, after every batch is written.
    framebuffer.reportUpdatedRegion(rectangle);
}

void ZRLEEncoding::writeTiles(VNCFramebuffer& framebuffer) {
    if (waitingCount_ > 0) framebuffer.fillRegionsConverted({waiting_.data(), waitingCount_});
    waitingCount_ = 0;
}

void ZRLEEncoding::decodeTile(const VNCRegion& tile, VNCFramebuffer& framebuffer) {
    const size_t width = tile.width();
    const size_t height = tile.height();
    // Slots are tileSize² pixels apart whatever the tile's size; rows inside a slot are packed at
    // the tile's own width.
    tile_ = pending_.data() + waitingCount_ * tileSize * tileSize;
    // One subencoding byte starts every tile.
    const uint8_t subencoding = *reader_.take(1);
    // 0: raw CPIXELs, row by row.
    if (subencoding == 0) {
        for (size_t row = 0; row < height; ++row) {
            const uint8_t* p = reader_.take(width * bytesPerCPixel);
            uint32_t* out = tile_ + row * width;
            for (size_t x = 0; x < width; ++x) out[x] = destinationPixel(p + x * bytesPerCPixel);
        }
    } else if (subencoding == 1) {
        // 1: a solid tile needs no slot; it is queued as a fill of one colour and pending_ is left
        // alone.
        waiting_[waitingCount_++] = {tile, destinationPixel(reader_.take(bytesPerCPixel))};
        if (waitingCount_ == tilesPerWrite) writeTiles(framebuffer);
        return;
    } else if (subencoding <= 16) {
        decodePackedPalette(subencoding, width, height);
    } else if (subencoding == 128) {
        // 128: plain run-length, each run one colour.
        decodePlainRLE(width * height);
    } else if (subencoding >= 130) {
        // 130 to 255: run-length over a palette of 2 to 127 colours.
        decodePaletteRLE(subencoding - 128u, width * height);
    } else {
        // 17 to 127 and 129 have no meaning here.
        throw VNCError(VNCProtocolError::zrleInvalidSubencoding(subencoding));
    }
    // Queued with its pixels in the current slot; once sixteen tiles wait, the batch is written
    // and every slot is free again.
    waiting_[waitingCount_++] = {tile, 0, nullptr, tile_};
    if (waitingCount_ == tilesPerWrite) writeTiles(framebuffer);
}

void ZRLEEncoding::readPalette(size_t paletteSize) {
    // At most 127 entries, within palette_'s 128.
    const uint8_t* p = reader_.take(paletteSize * bytesPerCPixel);
    for (size_t i = 0; i < paletteSize; ++i) palette_[i] = destinationPixel(p + i * bytesPerCPixel);
}

void ZRLEEncoding::decodePackedPalette(size_t paletteSize, size_t width, size_t height) {
    readPalette(paletteSize);
    // Unused entries below 16 are zeroed, top byte included, so an index past the palette can show
    // in the top byte of the row's result.
    std::fill(palette_.begin() + paletteSize, palette_.begin() + 16, 0u);
    // 2 colours use 1 bit, 3 or 4 use 2, and 5 to 16 use 4.
    const unsigned bits = paletteSize == 2 ? 1 : paletteSize <= 4 ? 2 : 4;
    // Row bytes round up: width 36 at 2 bits is 72 bits = 9 bytes; width 5 at 4 bits is 20 bits =
    // 3 bytes.
    const size_t rowBytes = (width * bits + 7) / 8;
    for (size_t row = 0; row < height; ++row) {
        const uint8_t* p = reader_.take(rowBytes);  // every row starts on a new byte
        uint32_t* out = tile_ + row * width;
        const uint32_t all = bits == 1   ? expandPackedRow<1>(p, out, width, palette_.data())
                             : bits == 2 ? expandPackedRow<2>(p, out, width, palette_.data())
                                         : expandPackedRow<4>(p, out, width, palette_.data());
        // A top byte of 0xFF is taken to mean every index was in range.
        if ((all >> 24) == 0xFF) continue;
        // Otherwise the row is scanned again, most significant bits first, for the first bad
        // index; the loop ends only by that throw.
        for (size_t x = 0;; ++x) {
            const size_t bit = x * bits;
            // For 2 bits and x = 5: bit 10, byte 1, shifted right by 8 - 2 - 2 = 4 and masked with
            // 3.
            const unsigned index = (p[bit >> 3] >> (8 - bits - (bit & 7))) & ((1u << bits) - 1);
            if (index >= paletteSize) throw VNCError(VNCProtocolError::zrlePaletteIndexOverflow(index, paletteSize));
        }
    }
}

// A run length: bytes summed while they are 255, plus one. A run that cannot fit the `remaining`
// pixels fails as soon as that is certain, so a stream of 255s is never read to its end.
size_t ZRLEEncoding::readRunLength(size_t remaining, bool paletteRun) {
    size_t sum = 0;
    for (;;) {
        // Running out here is its own error kind, unlike take()'s invalidData.
        if (!reader_.ensure(1)) fail(VNCProtocolError::Kind::zrleUnexpectedRLEStreamEnd);
        const uint8_t byte = *reader_.data();
        reader_.skip(1);
        sum += byte;
        // A run of sum + 1 pixels fits only while sum < remaining: with 300 pixels left, bytes
        // 255, 44 give a run of 300, and 255, 45 fail.
        if (sum >= remaining) {
            // Palette runs report their own overflow kind; plain runs report invalidData.
            fail(paletteRun ? VNCProtocolError::Kind::zrlePaletteRLELengthOverflow
                            : VNCProtocolError::Kind::invalidData);
        }
        // Each 255 continues the length: bytes 255, 3 give 258 + 1 = 259.
        if (byte != 255) return sum + 1;
    }
}

void ZRLEEncoding::decodePlainRLE(size_t pixels) {
    for (size_t i = 0; i < pixels;) {
        // Each run is a colour followed by its length.
        const uint32_t colour = destinationPixel(reader_.take(bytesPerCPixel));
        // Only the pixels left in the tile bound the run, so fill_n never writes past the slot.
        const size_t run = readRunLength(pixels - i, false);
        std::fill_n(tile_ + i, run, colour);
        i += run;
    }
}

void ZRLEEncoding::decodePaletteRLE(size_t paletteSize, size_t pixels) {
    readPalette(paletteSize);
    for (size_t i = 0; i < pixels;) {
        // The low 7 bits pick the colour; the top bit says a run length follows.
        const uint8_t byte = *reader_.take(1);
        const size_t index = byte & 127u;
        // Checked before either case, for single pixels and runs alike.
        if (index >= paletteSize) throw VNCError(VNCProtocolError::zrlePaletteIndexOverflow(index, paletteSize));
        if (byte < 128) {
            tile_[i++] = palette_[index];
            continue;
        }
        const size_t run = readRunLength(pixels - i, true);
        std::fill_n(tile_ + i, run, palette_[index]);
        i += run;
    }
}
