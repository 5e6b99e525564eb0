#pragma once

#include "Framebuffer/VNCCursor.h"
#include "Framebuffer/VNCFramebufferAllocator.h"
#include "Framebuffer/VNCGeometry.h"
#include "Protocol/VNCProtocol.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

class VNCFramebuffer;
class VNCLogger;

// Implemented by the connection. Called synchronously on the receive thread, or for updated regions
// on the decode thread that reports an update; never two calls at once.
class VNCFramebufferDelegate {
public:
    virtual ~VNCFramebufferDelegate() = default;
    virtual void framebufferDidUpdateRegion(VNCFramebuffer& framebuffer, const VNCRegion& region) = 0;
    virtual void framebufferDidChangeDesktopName(VNCFramebuffer& framebuffer, const std::string& name) = 0;
    virtual void framebufferDidUpdateCursor(VNCFramebuffer& framebuffer, std::shared_ptr<const VNCCursor> cursor) = 0;
    virtual void framebufferDidChangeSize(VNCFramebuffer& framebuffer, VNCSize size, std::vector<VNCScreen> screens) = 0;
    // An ExtendedDesktopSize rectangle arrived (before the size change it may bring): the server
    // takes SetDesktopSize. `reason` and `status` are the rectangle's x and y; `size` and `screens`
    // are the server's layout now.
    virtual void framebufferDidReceiveDesktopLayout(VNCFramebuffer&, uint16_t /*reason*/, uint16_t /*status*/,
                                                    VNCSize /*size*/, const std::vector<VNCScreen>& /*screens*/) {}
    // The server takes QEMU extended key events.
    virtual void framebufferDidConfirmExtendedKeyEvents(VNCFramebuffer&) {}
};

// The remote screen: 4 bytes per pixel in the order blue, green, red, alpha (alpha always 255), rows
// of exactly width × 4 bytes, origin at the top left. Never changes size or format: a change
// replaces the whole object.
//
// Threads: decoders write on the receive thread or a decode thread, holding the allocator's read-write
// lock per write; the embedder reads under lockReadOnly(). The colour map belongs to the receive
// thread, which changes it only while no rectangle is being decoded.
class VNCFramebuffer : public std::enable_shared_from_this<VNCFramebuffer> {
public:
    struct Properties {
        long colorDepth = 24;
        bool usesColorMap = false;
        long bitsPerPixel = 32;
        long bytesPerPixel = 4;
        long bytesPerRow = 0;
        long redMax = 255, greenMax = 255, blueMax = 255, alphaMax = 255;
        long redShift = 16, greenShift = 8, blueShift = 0, alphaShift = 24;
    };
    struct LocalPixel {
        uint8_t red = 0, green = 0, blue = 0;
    };
    struct ColorMap {
        std::vector<LocalPixel> colors;
        size_t colorsCount = 0;
    };

    // The largest buffer a server may make us hold: 2^28 pixels (1 GiB), beyond any real screen.
    static constexpr size_t maximumPixelCount = size_t(1) << 28;

    static std::shared_ptr<VNCFramebuffer> create(std::shared_ptr<VNCLogger> logger, VNCSize size,
                                                  std::vector<VNCScreen> screens,
                                                  const VNCProtocol::PixelFormat& pixelFormat,
                                                  std::shared_ptr<VNCFramebufferAllocator> allocator);
    ~VNCFramebuffer();
    VNCFramebuffer(const VNCFramebuffer&) = delete;
    VNCFramebuffer& operator=(const VNCFramebuffer&) = delete;

    // --- Read surface for the embedder.
    VNCSize size() const { return size_; }
    VNCRegion fullRegion() const { return VNCRegion(VNCPoint{}, size_); }
    uint8_t* surfaceAddress() const { return surface_; }
    size_t surfaceByteCount() const { return byteCount_; }
    std::vector<VNCScreen> screens() const;
    void setScreens(std::vector<VNCScreen> screens);
    const std::shared_ptr<VNCFramebufferAllocator>& allocator() const { return allocator_; }
    uint8_t colorDepth() const { return sourcePixelFormat_.depth; }
    const VNCProtocol::PixelFormat& sourcePixelFormat() const { return sourcePixelFormat_; }
    bool hasBeenUpdatedAtLeastOnce() const { return updatedOnce_.load(std::memory_order_acquire); }
    // A copy of the pixels taken under the read lock; none before the first update.
    std::optional<std::vector<uint8_t>> copyPixels() const;

    void setDelegate(VNCFramebufferDelegate* delegate) { delegate_.store(delegate); }
    VNCFramebufferDelegate* delegate() const { return delegate_.load(); }

    // --- Decoder side (receive thread and decode threads).
    const Properties& sourceProperties() const { return source_; }
    const Properties& destinationProperties() const { return destination_; }
    bool needsColorConversion() const { return needsConversion_; }
    size_t sourceBytesPerPixel() const { return static_cast<size_t>(source_.bytesPerPixel); }
    const std::optional<ColorMap>& colorMap() const { return colorMap_; }
    VNCLogger& logger() const { return *logger_; }

    LocalPixel convert(const uint8_t* sourcePixel) const;
    // The destination value (0xAARRGGBB, stored little-endian as B, G, R, A) of one source pixel.
    uint32_t destinationPixel(const uint8_t* sourcePixel) const {
        if (source_.bitsPerPixel == 32) {
            return 0xFF000000u | sourcePixel[0] | uint32_t(sourcePixel[1]) << 8 | uint32_t(sourcePixel[2]) << 16;
        }
        return convertedPixel(sourcePixel);
    }
    // Converts `count` packed source pixels into destination values.
    void convertRow(const uint8_t* source, uint32_t* destination, size_t count) const;

    bool isValid(const VNCRegion& r) const {
        return r.width() > 0 && r.height() > 0 && size_t(r.x()) + r.width() <= width_ &&
               size_t(r.y()) + r.height() <= height_;
    }
    void updateRegion(const VNCRegion& region, const uint8_t* pixels);
    void fillRegion(const VNCRegion& region, const uint8_t* pixel);
    void copyRegion(const VNCRegion& source, const VNCRegion& destination);
    // Rows already in the destination layout, `stride` values apart.
    void updateRegionConverted(const VNCRegion& region, const uint32_t* pixels, size_t stride);
    void fillRegionConverted(const VNCRegion& region, uint32_t pixel);
    struct Fill {
        VNCRegion region;
        uint32_t pixel;                         // destination value
        const uint8_t* sourcePixels = nullptr;  // when set, the region's own pixels as updateRegion takes them
        const uint32_t* pixels = nullptr;       // when set, its rows of destination values, as updateRegionConverted takes them
    };
    // Fills each region in order under one write lock; one outside the framebuffer is logged and skipped like
    // a single fill's.
    void fillRegionsConverted(std::span<const Fill> fills);
    // Writes a run of 32-bit pixels that need no conversion into `region`, continuing at `row` and
    // `offset` (bytes into that row) and advancing both; the run may start and end inside a row or a
    // pixel. Each pixel it completes gets its alpha; one cut at the end keeps alpha 255 until the
    // rest arrives. `region` must be valid.
    void writeRun(const VNCRegion& region, size_t& row, size_t& offset, std::span<const uint8_t> bytes);
    // Calls `write(firstPixel, bytesPerRow)` under the write lock to write destination pixels of `region` in
    // place: for decoders whose output is already in the destination layout, so it is never copied again.
    // A region outside the framebuffer is logged and skipped.
    template <typename Write>
    void writeInPlace(const VNCRegion& region, Write&& write) {
        if (!checkRegion(region)) return;
        struct Lock {
            VNCFramebufferAllocator& allocator;
            explicit Lock(VNCFramebufferAllocator& a) : allocator(a) { allocator.lockReadWrite(); }
            ~Lock() { allocator.unlockReadWrite(); }
        } lock(*allocator_);
        write(surface_ + (size_t(region.y()) * width_ + region.x()) * 4, width_ * 4);
        markUpdated();
    }

    void reportUpdatedRegion(const VNCRegion& region);
    void beginBatchingUpdates();
    // Reports every batched region in tag order and stops batching.
    void endBatchingUpdates();
    // Reports, in tag order, the batched regions tagged up to `upToTag`, and goes on batching.
    void reportBatchedRegions(uint64_t upToTag);
    // Regions this thread reports from now on while batching carry `tag`: threads that decode
    // rectangles of several updates at once tag each with its place in the stream, so each update's
    // regions are reported together and in order. 0 unless set.
    static void setReportTag(uint64_t tag);
    bool isBatchingUpdates() const {
        std::lock_guard lock(batchMutex_);
        return isBatching_;
    }

    void updateDesktopSize(VNCSize size, std::vector<VNCScreen> screens);
    void setColourMapEntries(uint16_t firstColor, const std::vector<std::array<uint16_t, 3>>& colors);
    // Takes over the colour map of the framebuffer this one replaces (same pixel format).
    void adoptColorMap(const std::optional<ColorMap>& colorMap);
    void didChangeDesktopName(const std::string& name);
    void didUpdateCursor(std::shared_ptr<const VNCCursor> cursor);
    void didReceiveDesktopLayout(uint16_t reason, uint16_t status, VNCSize size, const std::vector<VNCScreen>& screens);
    void didConfirmExtendedKeyEvents();

private:
    VNCFramebuffer(std::shared_ptr<VNCLogger> logger, VNCSize size, std::vector<VNCScreen> screens,
                   const VNCProtocol::PixelFormat& pixelFormat, std::shared_ptr<VNCFramebufferAllocator> allocator);
    bool checkRegion(const VNCRegion& region) const {
        if (isValid(region)) [[likely]] return true;
        logInvalidRegion(region);
        return false;
    }
    [[gnu::cold]] void logInvalidRegion(const VNCRegion& region) const;
    uint32_t convertedPixel(const uint8_t* sourcePixel) const;  // any source format but 32 bits
    // Source rows of `width` pixels, packed, to destination rows from `destination` on; the caller holds the lock.
    void writeRows(const uint8_t* pixels, uint32_t* destination, size_t width, size_t height);
    void rebuildPaletteTable();
    void markUpdated() { updatedOnce_.store(true, std::memory_order_release); }

    std::shared_ptr<VNCLogger> logger_;
    const VNCSize size_;
    const size_t width_, height_;
    std::shared_ptr<VNCFramebufferAllocator> allocator_;
    uint8_t* surface_ = nullptr;
    size_t byteCount_ = 0;

    mutable std::mutex screensMutex_;
    std::vector<VNCScreen> screens_;

    const VNCProtocol::PixelFormat sourcePixelFormat_;
    Properties source_;
    Properties destination_;
    bool needsConversion_ = false;
    std::optional<ColorMap> colorMap_;
    std::array<uint32_t, 256> paletteTable_{};  // 8-bit sources: value → destination pixel

    std::atomic<VNCFramebufferDelegate*> delegate_{nullptr};
    // Decode threads report regions side by side; the batch is begun and ended by one thread at a time.
    mutable std::mutex batchMutex_;
    bool isBatching_ = false;
    struct TaggedRegion {
        uint64_t tag;
        VNCRegion region;
    };
    std::vector<TaggedRegion> regionsUpdatedInBatch_;
    std::atomic<bool> updatedOnce_{false};
};
