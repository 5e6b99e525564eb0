#include "Protocol/FramebufferUpdate.h"

#include "Connection/VNCError.h"
#include "Encodings/VNCEncodingTable.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Protocol/VNCDecodePipeline.h"
#include "Transport/TransportNetworkConnection.h"

namespace VNCProtocol {

namespace {

// Ends the batch of whichever framebuffer is current when the update ends, failing or not.
class BatchScope {
public:
    explicit BatchScope(std::shared_ptr<VNCFramebuffer> framebuffer) : framebuffer_(std::move(framebuffer)) {
        framebuffer_->beginBatchingUpdates();
    }
    ~BatchScope() { framebuffer_->endBatchingUpdates(); }
    void follow(std::shared_ptr<VNCFramebuffer> current) {
        if (!current || current == framebuffer_) return;
        framebuffer_->endBatchingUpdates();
        framebuffer_ = std::move(current);
        framebuffer_->beginBatchingUpdates();
    }
    VNCFramebuffer& framebuffer() { return *framebuffer_; }

private:
    std::shared_ptr<VNCFramebuffer> framebuffer_;
};

void checkInside(const RectangleHeader& header, const VNCFramebuffer& framebuffer) {
    const auto size = framebuffer.size();
    if (size_t(header.x) + header.width > size.width || size_t(header.y) + header.height > size.height) {
        throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    }
}

}  // namespace

void readFramebufferUpdate(TransportNetworkConnection& connection,
                           const std::function<std::shared_ptr<VNCFramebuffer>()>& currentFramebuffer,
                           VNCEncodingTable& encodings, VNCLogger& logger, VNCDecodePipeline& decode,
                           FramebufferUpdateCompletion completion) {
    connection.readUInt8();  // padding
    const uint16_t count = connection.readUInt16();
    logger.logDebug([&] { return "Got " + std::to_string(count) + " rectangles to read from framebuffer update"; });

    std::vector<RectangleHeader> rectangles;
    auto framebuffer = currentFramebuffer();
    // Batching goes on from update to update; each update's fence reports the regions tagged with its number.
    if (!framebuffer->isBatchingUpdates()) framebuffer->beginBatchingUpdates();
    const uint64_t update = decode.nextUpdateNumber();
    const auto tag = [update](uint64_t rectangle) { return update << 17 | rectangle; };
    try {
        for (unsigned i = 1; i <= count; ++i) {
            const RectangleHeader header = RectangleHeader::read(connection);
            logger.logDebug([&] {
                return "Got rectangle header " + std::to_string(i) + "/" + std::to_string(count) + ": " +
                       header.description();
            });
            const auto* entry = encodings.find(header.encodingType);
            if (!entry) throw VNCError(VNCProtocolError::unsupportedEncoding(header.encodingType));
            const VNCRegion region(header.x, header.y, header.width, header.height);

            if (entry->kind == VNCEncodingTable::Kind::lastRect) break;
            if (entry->kind == VNCEncodingTable::Kind::requestOnly) {
                throw VNCError(VNCProtocolError::notImplemented("Pseudo Encoding: " + entry->description));
            }
            if (entry->kind == VNCEncodingTable::Kind::receivablePseudo) {
                // Pseudo rectangles change what later rectangles are decoded into: everything before goes first.
                decode.drain();
                VNCFramebuffer::setReportTag(tag(i));
                entry->pseudo->decode(region, *framebuffer, connection, logger);
                if (auto current = currentFramebuffer(); current && current != framebuffer) {
                    framebuffer->endBatchingUpdates();
                    framebuffer = std::move(current);
                    framebuffer->beginBatchingUpdates();
                }
                continue;
            }
            checkInside(header, *framebuffer);
            auto& staging = decode.beginStaging();
            switch (entry->frame->stage(region, *framebuffer, connection, logger, staging)) {
            case VNCStaging::staged:
                decode.submitStaged(header.encodingType, region, framebuffer, false, tag(i));
                break;
            case VNCStaging::stagedInOrder:
                decode.submitStaged(header.encodingType, region, framebuffer, true, tag(i));
                break;
            case VNCStaging::inPlace:
                decode.decodeInPlace(*entry->frame, region, *framebuffer, connection, tag(i));
                break;
            }
            rectangles.push_back(header);
        }
    } catch (...) {
        // A failure of an earlier rectangle, found on a decode thread, is the one that happened first.
        const auto earlier = decode.drainQuietly();
        framebuffer->endBatchingUpdates();
        if (earlier) std::rethrow_exception(earlier);
        throw;
    }
    decode.submitFence([framebuffer, upTo = tag((uint64_t(1) << 17) - 1), rectangles = std::move(rectangles),
                        completion = std::move(completion)](bool failed) mutable {
        framebuffer->reportBatchedRegions(upTo);
        if (!failed) completion(std::move(rectangles));
    });
}

std::vector<RectangleHeader> readFramebufferUpdate(TransportNetworkConnection& connection,
                                                   const std::function<std::shared_ptr<VNCFramebuffer>()>& currentFramebuffer,
                                                   VNCEncodingTable& encodings, VNCLogger& logger) {
    connection.readUInt8();  // padding
    const uint16_t count = connection.readUInt16();
    logger.logDebug([&] { return "Got " + std::to_string(count) + " rectangles to read from framebuffer update"; });

    std::vector<RectangleHeader> rectangles;
    BatchScope batch(currentFramebuffer());
    for (unsigned i = 1; i <= count; ++i) {
        logger.logDebug([&] { return "Reading rectangle header " + std::to_string(i) + "/" + std::to_string(count); });
        const RectangleHeader header = RectangleHeader::read(connection);
        logger.logDebug([&] {
            return "Got rectangle header " + std::to_string(i) + "/" + std::to_string(count) + ": " + header.description();
        });
        const auto* entry = encodings.find(header.encodingType);
        if (!entry) throw VNCError(VNCProtocolError::unsupportedEncoding(header.encodingType));
        const VNCRegion region(header.x, header.y, header.width, header.height);

        switch (entry->kind) {
        case VNCEncodingTable::Kind::frame: {
            auto& framebuffer = batch.framebuffer();
            checkInside(header, framebuffer);
            logger.logDebug([&] { return "Decoding frame rectangle " + std::to_string(i) + "/" + std::to_string(count); });
            entry->frame->decode(region, framebuffer, connection, logger);
            logger.logDebug(
                [&] { return "Finished decoding frame rectangle " + std::to_string(i) + "/" + std::to_string(count); });
            rectangles.push_back(header);
            break;
        }
        case VNCEncodingTable::Kind::lastRect: return rectangles;
        case VNCEncodingTable::Kind::receivablePseudo:
            logger.logDebug([&] { return "Decoding pseudo rectangle " + std::to_string(i) + "/" + std::to_string(count); });
            entry->pseudo->decode(region, batch.framebuffer(), connection, logger);
            logger.logDebug(
                [&] { return "Finished decoding pseudo rectangle " + std::to_string(i) + "/" + std::to_string(count); });
            batch.follow(currentFramebuffer());
            break;
        case VNCEncodingTable::Kind::requestOnly:
            throw VNCError(VNCProtocolError::notImplemented("Pseudo Encoding: " + entry->description));
        }
    }
    return rectangles;
}

}  // namespace VNCProtocol
