/*
 * Keeps the client's copy of the remote desktop as a surface of 32-bit pixels from an allocator,
 * red at bits 16–23 and alpha forced opaque, converting from the server's pixel format as rows are
 * written. Writers take the allocator's read-write lock only around their stores, call markUpdated
 * once something was written, and copyPixels snapshots under the read-only lock. Regions passed to
 * reportUpdatedRegion go straight to the delegate, or between beginBatchingUpdates and
 * endBatchingUpdates are queued with the calling thread's tag and released in tag order.
 * Colour-map changes rebuild a 256-entry table that turns 8-bit sources into pixels by lookup.
 */
#include "Framebuffer/VNCFramebuffer.h"

#include "Connection/VNCError.h"
#include "Logging/VNCLogger.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

// Pixels are stored as uint32_t with alpha in the top byte, which lands in memory as blue, green,
// red, alpha only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "pixel stores assume a little-endian host");

namespace {

// OR-ing this into a stored pixel makes it fully opaque whatever the source carried.
constexpr uint32_t alphaBits = 0xFF000000u;

// Red 0x12, green 0x34, blue 0x56 pack to 0xFF123456, stored as the bytes 56 34 12 FF.
uint32_t packBGRA(uint8_t red, uint8_t green, uint8_t blue) {
    return alphaBits | uint32_t(red) << 16 | uint32_t(green) << 8 | blue;
}

// Scales a component to 8 bits by the depth rule: shift by 8 − depth / 3.
uint8_t scaleComponent(uint32_t value, long sourceMax, long sourceDepth) {
    // With depth 16, d = 8 − 5 = 3, so a 5-bit component of 31 becomes 248. Shifts of 64 or more
    // would be undefined on a 64-bit value, so they yield 0 instead.
    if (sourceMax == 255) return static_cast<uint8_t>(value);
    const long d = 24 / 3 - sourceDepth / 3;
    uint64_t v = value;
    if (d >= 0) {
        v = d >= 64 ? 0 : v << d;
    } else {
        v = -d >= 64 ? 0 : v >> -d;
    }
    return static_cast<uint8_t>(v);
}

// Copies 32-bit pixels already in the destination's byte order, setting alpha on the way: one pass over the
// row, written so the compiler vectorises it.
void copyRowSettingAlpha(const uint8_t* __restrict source, uint32_t* __restrict destination, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        uint32_t value;
        // memcpy reads the four source bytes without requiring the source to be 4-byte aligned.
        std::memcpy(&value, source + 4 * i, 4);
        destination[i] = value | alphaBits;
    }
}

// Fills `count` pixels with one value, four at a time; the last group may overlap the one before
// it, so a short row costs a few stores instead of a loop with a scalar tail.
inline void fillRow(uint32_t* destination, size_t count, uint32_t pixel) {
    // Below four pixels an overlapping group would start before the row, so these are stored one
    // by one. For six pixels the loop writes 0–3 and the tail group then writes 2–5.
    if (count < 4) {
        for (size_t i = 0; i < count; ++i) destination[i] = pixel;
        return;
    }
    const uint32_t group[4] = {pixel, pixel, pixel, pixel};
    size_t i = 0;
    for (; i + 4 <= count; i += 4) std::memcpy(destination + i, group, sizeof group);
    if (i < count) std::memcpy(destination + count - 4, group, sizeof group);
}

// Holds the allocator's read-write lock for one scope and releases it even when the body throws.
class ScopedWriteLock {
public:
    explicit ScopedWriteLock(VNCFramebufferAllocator& allocator) : allocator_(allocator) { allocator_.lockReadWrite(); }
    ~ScopedWriteLock() { allocator_.unlockReadWrite(); }

private:
    VNCFramebufferAllocator& allocator_;
};

}  // namespace

// Accepts only 8, 16 or 32 bits per pixel and depths 8, 16 or 24, rejects desktops above
// maximumPixelCount before anything is allocated, and uses malloc-backed storage when no allocator
// is given.
std::shared_ptr<VNCFramebuffer> VNCFramebuffer::create(std::shared_ptr<VNCLogger> logger, VNCSize size,
                                                       std::vector<VNCScreen> screens,
                                                       const VNCProtocol::PixelFormat& pixelFormat,
                                                       std::shared_ptr<VNCFramebufferAllocator> allocator) {
    if (pixelFormat.bitsPerPixel != 8 && pixelFormat.bitsPerPixel != 16 && pixelFormat.bitsPerPixel != 32) {
        throw std::logic_error("Unsupported bits per pixel: " + std::to_string(pixelFormat.bitsPerPixel));
    }
    if (pixelFormat.depth != 8 && pixelFormat.depth != 16 && pixelFormat.depth != 24) {
        throw std::logic_error("Failed to convert color depth");
    }
    if (size_t(size.width) * size.height > maximumPixelCount) {
        throw VNCError::protocol(VNCProtocolError::Kind::framebufferFailedToCreateIOSurface);
    }
    if (!allocator) allocator = std::make_shared<VNCFramebufferMallocAllocator>();
    return std::shared_ptr<VNCFramebuffer>(
        new VNCFramebuffer(std::move(logger), size, std::move(screens), pixelFormat, std::move(allocator)));
}

VNCFramebuffer::VNCFramebuffer(std::shared_ptr<VNCLogger> logger, VNCSize size, std::vector<VNCScreen> screens,
                               const VNCProtocol::PixelFormat& pixelFormat,
                               std::shared_ptr<VNCFramebufferAllocator> allocator)
    : logger_(std::move(logger)),
      size_(size),
      width_(size.width),
      height_(size.height),
      allocator_(std::move(allocator)),
      sourcePixelFormat_(pixelFormat) {
    // The surface is always four bytes per pixel, whatever the server's bits per pixel.
    byteCount_ = width_ * height_ * 4;
    surface_ = allocator_->allocate(byteCount_);
    // A server that names no screens gets one screen, id 1, covering the whole framebuffer.
    if (screens.empty()) screens.push_back(VNCScreen{1, VNCRegion(0, 0, size.width, size.height)});
    screens_ = std::move(screens);

    source_.colorDepth = pixelFormat.depth;
    // A trueColor of 0 means the server's pixels are colour-map indices.
    source_.usesColorMap = pixelFormat.trueColor == 0;
    source_.bitsPerPixel = pixelFormat.bitsPerPixel;
    source_.bytesPerPixel = pixelFormat.bitsPerPixel / 8;
    source_.bytesPerRow = long(width_) * source_.bytesPerPixel;
    source_.redMax = pixelFormat.redMax;
    source_.greenMax = pixelFormat.greenMax;
    source_.blueMax = pixelFormat.blueMax;
    source_.alphaMax = 0;
    source_.redShift = pixelFormat.redShift;
    source_.greenShift = pixelFormat.greenShift;
    source_.blueShift = pixelFormat.blueShift;
    source_.alphaShift = 0;
    destination_.bytesPerRow = long(width_) * 4;
    // The shifts are not checked here: every 32-bit source is taken to be in the surface's byte
    // order already and is copied with only alpha set.
    needsConversion_ = !(source_.bitsPerPixel == 32 && source_.bytesPerPixel == 4);
    // Runs last because convert reads the source_ fields filled in above.
    rebuildPaletteTable();
}

// The surface goes back to the same allocator that produced it.
VNCFramebuffer::~VNCFramebuffer() { allocator_->deallocate(surface_); }

std::vector<VNCScreen> VNCFramebuffer::screens() const {
    std::lock_guard lock(screensMutex_);
    return screens_;
}

void VNCFramebuffer::setScreens(std::vector<VNCScreen> screens) {
    std::lock_guard lock(screensMutex_);
    screens_ = std::move(screens);
}

// Returns nothing until the first update, so a caller never sees the surface's initial contents.
std::optional<std::vector<uint8_t>> VNCFramebuffer::copyPixels() const {
    if (!hasBeenUpdatedAtLeastOnce()) return std::nullopt;
    allocator_->lockReadOnly();
    std::vector<uint8_t> pixels(surface_, surface_ + byteCount_);
    allocator_->unlockReadOnly();
    return pixels;
}

// Assembles the source bytes least significant first, then decodes them into separate 8-bit
// components.
VNCFramebuffer::LocalPixel VNCFramebuffer::convert(const uint8_t* p) const {
    uint32_t v;
    switch (source_.bitsPerPixel) {
    case 8: v = p[0]; break;
    case 16: v = uint32_t(p[0]) | uint32_t(p[1]) << 8; break;
    case 32: v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; break;
    default: throw std::logic_error("Unsupported bits per pixel: " + std::to_string(source_.bitsPerPixel));
    }
    // The colour map is used only when the format asks for it and the index falls inside the map;
    // otherwise the shifts and maxima decode it. In 5-5-5 at depth 16, 0x7FFF gives red (0x7FFF >>
    // 10) & 31 = 31, scaled to 248.
    if (source_.usesColorMap && colorMap_ && v < colorMap_->colorsCount) return colorMap_->colors[v];
    auto component = [&](long shift, long max) {
        return scaleComponent((v >> shift) & uint32_t(max), max, source_.colorDepth);
    };
    return {component(source_.redShift, source_.redMax), component(source_.greenShift, source_.greenMax),
            component(source_.blueShift, source_.blueMax)};
}

uint32_t VNCFramebuffer::convertedPixel(const uint8_t* p) const {
    // 8-bit sources skip decoding and read the precomputed palette table.
    if (source_.bitsPerPixel == 8) return paletteTable_[p[0]];
    LocalPixel c = convert(p);
    return packBGRA(c.red, c.green, c.blue);
}

// Converts one row of `count` source pixels into packed surface pixels, choosing a loop by bits
// per pixel.
void VNCFramebuffer::convertRow(const uint8_t* __restrict source, uint32_t* __restrict destination, size_t count) const {
    switch (source_.bitsPerPixel) {
    case 8:
        for (size_t i = 0; i < count; ++i) destination[i] = paletteTable_[source[i]];
        break;
    case 16:
        if (source_.redMax == 31 && source_.greenMax == 31 && source_.blueMax == 31 && source_.redShift == 10 &&
            source_.greenShift == 5 && source_.blueShift == 0) {
            // The 5-5-5 format the engine requests: each component scaled by << 3. Written so the
            // compiler can vectorise it.
            for (size_t i = 0; i < count; ++i) {
                uint16_t v16;
                std::memcpy(&v16, source + 2 * i, 2);
                const uint32_t v = v16;
                // Each 5-bit field moves to the top of its byte: 0x7FFF becomes 0xFFF8F8F8, so a
                // full component is 248, as scaleComponent gives at depth 16.
                destination[i] = alphaBits | (v & 0x7C00u) << 9 | (v & 0x03E0u) << 6 | (v & 0x001Fu) << 3;
            }
        } else {
            for (size_t i = 0; i < count; ++i) destination[i] = destinationPixel(source + 2 * i);
        }
        break;
    default:
        for (size_t i = 0; i < count; ++i) destination[i] = destinationPixel(source + 4 * i);
        break;
    }
}

// Runs convert once for each of the 256 byte values so 8-bit rows become table lookups. It must
// run again whenever the colour map or the source format changes.
void VNCFramebuffer::rebuildPaletteTable() {
    if (source_.bitsPerPixel != 8) return;
    for (uint32_t v = 0; v < 256; ++v) {
        uint8_t byte = static_cast<uint8_t>(v);
        LocalPixel c = convert(&byte);
        paletteTable_[v] = packBGRA(c.red, c.green, c.blue);
    }
}

void VNCFramebuffer::logInvalidRegion(const VNCRegion& region) const {
    logger_->logError("Invalid region: " + region.description());
}

// `pixels` holds the region's rows in the server's format, packed at the region's width. Regions
// failing checkRegion are dropped without writing.
void VNCFramebuffer::updateRegion(const VNCRegion& region, const uint8_t* pixels) {
    logger_->logDebug([&] { return "Framebuffer Update Region " + region.description(); });
    if (!checkRegion(region)) return;
    {
        ScopedWriteLock lock(*allocator_);
        writeRows(pixels, reinterpret_cast<uint32_t*>(surface_) + size_t(region.y()) * width_ + region.x(),
                  region.width(), region.height());
    }
    markUpdated();
}

// Source rows are tightly packed, so a 100-pixel-wide region at 16 bits per pixel advances 200
// source bytes per row, while the destination advances a full framebuffer row of width_ pixels.
void VNCFramebuffer::writeRows(const uint8_t* pixels, uint32_t* destination, size_t width, size_t height) {
    const size_t sourceRowBytes = width * sourceBytesPerPixel();
    for (size_t r = 0; r < height; ++r, pixels += sourceRowBytes, destination += width_) {
        if (!needsConversion_) {
            copyRowSettingAlpha(pixels, destination, width);
        } else {
            convertRow(pixels, destination, width);
        }
    }
}

// Writes a stream of surface-format pixels into `region` in chunks of any length. `row` and
// `offset` (bytes into that row) are the caller's cursor and carry over between calls, so a pixel
// may be split across two chunks. The region is not checked here.
void VNCFramebuffer::writeRun(const VNCRegion& region, size_t& row, size_t& offset, std::span<const uint8_t> bytes) {
    const size_t rowBytes = size_t(region.width()) * 4;
    size_t used = 0;
    {
        ScopedWriteLock lock(*allocator_);
        while (used < bytes.size() && row < region.height()) {
            uint8_t* line = surface_ + ((region.y() + row) * width_ + region.x()) * 4;
            // A chunk never spans a row end: it takes the smaller of what is left of the row and
            // what is left of the input.
            const size_t count = std::min(rowBytes - offset, bytes.size() - used);
            if (offset % 4 == 0 && count % 4 == 0) {
                copyRowSettingAlpha(bytes.data() + used, reinterpret_cast<uint32_t*>(line + offset), count / 4);
            } else {
                std::memcpy(line + offset, bytes.data() + used, count);
                auto* pixels = reinterpret_cast<uint32_t*>(line);
                // Alpha is set on each pixel whose last byte this chunk wrote. With offset 6 and 5
                // bytes, pixel 1 (bytes 4–7) is completed and marked; pixel 2 (bytes 8–11) waits
                // for the call that completes it.
                for (size_t i = offset / 4, end = (offset + count) / 4; i < end; ++i) pixels[i] |= alphaBits;
            }
            used += count;
            offset += count;
            // At a row's end the cursor moves to the start of the next row.
            if (offset == rowBytes) {
                ++row;
                offset = 0;
            }
        }
    }
    if (used > 0) markUpdated();
}

// `pixels` is already in surface format and `stride` counts pixels between its rows, so a
// sub-rectangle of a wider buffer can be copied. Alpha is copied as given, not forced.
void VNCFramebuffer::updateRegionConverted(const VNCRegion& region, const uint32_t* pixels, size_t stride) {
    logger_->logDebug([&] { return "Framebuffer Update Region " + region.description(); });
    if (!checkRegion(region)) return;
    const size_t w = region.width();
    {
        ScopedWriteLock lock(*allocator_);
        for (size_t r = 0; r < region.height(); ++r) {
            std::memcpy(surface_ + ((region.y() + r) * width_ + region.x()) * 4, pixels + r * stride, w * 4);
        }
    }
    markUpdated();
}

void VNCFramebuffer::fillRegion(const VNCRegion& region, const uint8_t* pixel) {
    // Without conversion the source bytes are blue, green, red: {0x10, 0x20, 0x30, any} becomes
    // 0xFF302010.
    fillRegionConverted(region, needsConversion_ ? destinationPixel(pixel) : packBGRA(pixel[2], pixel[1], pixel[0]));
}

void VNCFramebuffer::fillRegionConverted(const VNCRegion& region, uint32_t pixel) {
    const Fill fill{region, pixel};
    fillRegionsConverted({&fill, 1});
}

// Applies a batch of fills under a single lock. Each fill copies packed surface pixels, converts
// source rows, or paints one value, and a fill whose region fails checkRegion is skipped without
// stopping the rest.
void VNCFramebuffer::fillRegionsConverted(std::span<const Fill> fills) {
    // Readers get a turn after about a megapixel, however large the fills a server sends.
    constexpr size_t pixelsPerLock = size_t(1) << 20;
    // Read once so that, with debug logging off, each fill costs only a flag test.
    const bool debug = logger_->isDebugLoggingEnabled;
    auto* const surface = reinterpret_cast<uint32_t*>(surface_);
    bool filled = false;
    size_t pixelsUnderLock = 0;
    {
        ScopedWriteLock lock(*allocator_);
        for (const auto& fill : fills) {
            if (debug) [[unlikely]] {
                logger_->logDebug([&] { return "Framebuffer Fill Region " + fill.region.description(); });
            }
            if (!checkRegion(fill.region)) continue;
            filled = true;
            uint32_t* dst = surface + size_t(fill.region.y()) * width_ + fill.region.x();
            const size_t w = fill.region.width(), h = fill.region.height();
            if (fill.pixels) {
                for (size_t r = 0; r < h; ++r, dst += width_) std::memcpy(dst, fill.pixels + r * w, w * 4);
            } else if (fill.sourcePixels) {
                writeRows(fill.sourcePixels, dst, w, h);
            } else if (h == 1) {
                // Runs of one row or one column are most of what RRE and Hextile send for photographs and
                // text.
                fillRow(dst, w, fill.pixel);
            } else if (w == 1) {
                for (size_t r = 0; r < h; ++r, dst += width_) *dst = fill.pixel;
            } else {
                for (size_t r = 0; r < h; ++r, dst += width_) fillRow(dst, w, fill.pixel);
            }
            pixelsUnderLock += w * h;
            // Releasing and retaking the lock lets waiting readers in. For three 600 000-pixel
            // fills, the count reaches 1 200 000 after the second, above 1 048 576, so the lock is
            // cycled and the count restarts.
            if (pixelsUnderLock > pixelsPerLock) {
                allocator_->unlockReadWrite();
                allocator_->lockReadWrite();
                pixelsUnderLock = 0;
            }
        }
    }
    // Nothing is marked when every region was rejected.
    if (filled) markUpdated();
}

void VNCFramebuffer::copyRegion(const VNCRegion& source, const VNCRegion& destination) {
    logger_->logDebug(
        [&] { return "Framebuffer Copy Region " + source.description() + " to " + destination.description(); });
    // Both regions must be valid and the same size; otherwise nothing moves.
    if (!checkRegion(source) || !checkRegion(destination)) return;
    if (source.size != destination.size) {
        logger_->logError("Invalid region: " + destination.description());
        return;
    }
    const size_t rowBytes = size_t(source.width()) * 4;
    // Unlike the other writers, this lock is still held when markUpdated runs at the end.
    ScopedWriteLock lock(*allocator_);
    // memmove per row, walking rows in the direction that never overwrites unread source rows,
    // behaves exactly like a copy through a temporary buffer.
    auto row = [&](size_t r) {
        std::memmove(surface_ + ((destination.y() + r) * width_ + destination.x()) * 4,
                     surface_ + ((source.y() + r) * width_ + source.x()) * 4, rowBytes);
    };
    // With the destination lower, rows go bottom-up: copying rows 0–49 to 10–59 must move row 49
    // before row 39 is overwritten. Overlap within one row is left to memmove.
    if (destination.y() > source.y()) {
        for (size_t r = source.height(); r-- > 0;) row(r);
    } else {
        for (size_t r = 0; r < source.height(); ++r) row(r);
    }
    markUpdated();
}

namespace {
// Each thread has its own tag, set by setReportTag, and it is stamped on the regions that thread
// reports while batching.
thread_local uint64_t reportTag = 0;
}

void VNCFramebuffer::setReportTag(uint64_t tag) { reportTag = tag; }

// While batching, the region is queued under the calling thread's tag; otherwise, or once queued
// regions are released, the delegate is called after the mutex is let go.
void VNCFramebuffer::reportUpdatedRegion(const VNCRegion& region) {
    {
        std::lock_guard lock(batchMutex_);
        if (isBatching_) {
            regionsUpdatedInBatch_.push_back({reportTag, region});
            return;
        }
    }
    if (auto* d = delegate()) d->framebufferDidUpdateRegion(*this, region);
}

// Clears the queue, so regions from an earlier batch that were never reported are dropped.
void VNCFramebuffer::beginBatchingUpdates() {
    std::lock_guard lock(batchMutex_);
    isBatching_ = true;
    regionsUpdatedInBatch_.clear();
}

// Does nothing when no batch is open; otherwise UINT64_MAX releases every tag still queued.
void VNCFramebuffer::endBatchingUpdates() {
    {
        std::lock_guard lock(batchMutex_);
        if (!isBatching_) return;
        isBatching_ = false;
    }
    reportBatchedRegions(UINT64_MAX);
}

// Reports and removes the queued regions whose tag is at most `upToTag`. Tags queued as 3, 1, 2, 1
// with `upToTag` 1 sort to 1, 1, 2, 3: both 1s are reported in their original order and 2 and 3
// stay queued.
void VNCFramebuffer::reportBatchedRegions(uint64_t upToTag) {
    std::vector<TaggedRegion> regions;
    {
        std::lock_guard lock(batchMutex_);
        // Regions come in tag order, and in the order reported within a tag.
        std::stable_sort(regionsUpdatedInBatch_.begin(), regionsUpdatedInBatch_.end(),
                         [](const TaggedRegion& a, const TaggedRegion& b) { return a.tag < b.tag; });
        const auto end = std::upper_bound(regionsUpdatedInBatch_.begin(), regionsUpdatedInBatch_.end(), upToTag,
                                          [](uint64_t tag, const TaggedRegion& r) { return tag < r.tag; });
        regions.assign(regionsUpdatedInBatch_.begin(), end);
        regionsUpdatedInBatch_.erase(regionsUpdatedInBatch_.begin(), end);
    }
    // The delegate is called only after batchMutex_ is released.
    if (auto* d = delegate()) {
        for (const auto& r : regions) d->framebufferDidUpdateRegion(*this, r.region);
    }
}

// Leaves size_ and the screens untouched and only tells the delegate when the size or the screen
// list differs from the current ones.
void VNCFramebuffer::updateDesktopSize(VNCSize size, std::vector<VNCScreen> screens) {
    if (size == size_ && screens == this->screens()) return;
    logger_->logInfo("Desktop Size changed to " + size.description() +
                     ", number of screens: " + std::to_string(screens.size()));
    if (auto* d = delegate()) d->framebufferDidChangeSize(*this, size, std::move(screens));
}

// Grows the map to cover `firstColor` + the number of colours, keeping entries it does not
// overwrite. Each 16-bit component keeps its high byte: 0xFFFF becomes 0xFF and 0x8000 becomes
// 0x80. Ten colours from index 250 make the map 260 entries long.
void VNCFramebuffer::setColourMapEntries(uint16_t firstColor, const std::vector<std::array<uint16_t, 3>>& colors) {
    if (!colorMap_) colorMap_ = ColorMap{};
    auto& map = *colorMap_;
    const size_t needed = size_t(firstColor) + colors.size();
    if (map.colors.size() < needed) map.colors.resize(needed);
    for (size_t i = 0; i < colors.size(); ++i) {
        map.colors[firstColor + i] = LocalPixel{static_cast<uint8_t>(colors[i][0] >> 8),
                                                static_cast<uint8_t>(colors[i][1] >> 8),
                                                static_cast<uint8_t>(colors[i][2] >> 8)};
    }
    map.colorsCount = map.colors.size();
    rebuildPaletteTable();
}

// Replaces the whole map; an empty optional removes it, and pixels are then decoded by the
// true-colour shifts.
void VNCFramebuffer::adoptColorMap(const std::optional<ColorMap>& colorMap) {
    colorMap_ = colorMap;
    rebuildPaletteTable();
}

// These notices are forwarded to the delegate when one is set and are otherwise dropped.
void VNCFramebuffer::didChangeDesktopName(const std::string& name) {
    if (auto* d = delegate()) d->framebufferDidChangeDesktopName(*this, name);
}

void VNCFramebuffer::didUpdateCursor(std::shared_ptr<const VNCCursor> cursor) {
    if (auto* d = delegate()) d->framebufferDidUpdateCursor(*this, std::move(cursor));
}

void VNCFramebuffer::didReceiveDesktopLayout(uint16_t reason, uint16_t status, VNCSize size,
                                             const std::vector<VNCScreen>& screens) {
    if (auto* d = delegate()) d->framebufferDidReceiveDesktopLayout(*this, reason, status, size, screens);
}

void VNCFramebuffer::didConfirmExtendedKeyEvents() {
    if (auto* d = delegate()) d->framebufferDidConfirmExtendedKeyEvents(*this);
}
