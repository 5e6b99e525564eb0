#pragma once

#include "Protocol/VNCProtocol.h"

#include <functional>
#include <memory>
#include <vector>

class TransportNetworkConnection;
class VNCEncodingTable;
class VNCFramebuffer;
class VNCDecodePipeline;
class VNCLogger;

namespace VNCProtocol {

using FramebufferUpdateCompletion = std::function<void(std::vector<RectangleHeader>)>;

// The same, handing the rectangles to `decode`'s threads: returns once every rectangle has been read
// and queued. `completion` gets the frame rectangles once the last has been decoded and the update's
// reports are out, on a decode thread; it is not called for an update that fails.
void readFramebufferUpdate(TransportNetworkConnection& connection,
                           const std::function<std::shared_ptr<VNCFramebuffer>()>& currentFramebuffer,
                           VNCEncodingTable& encodings, VNCLogger& logger, VNCDecodePipeline& decode,
                           FramebufferUpdateCompletion completion);

// Reads one FramebufferUpdate after its type byte and decodes its rectangles, batching the
// framebuffer's reports until the end. `currentFramebuffer` is asked again after each pseudo
// rectangle, since a size change replaces the framebuffer. Returns the frame rectangles.
std::vector<RectangleHeader> readFramebufferUpdate(TransportNetworkConnection& connection,
                                                   const std::function<std::shared_ptr<VNCFramebuffer>()>& currentFramebuffer,
                                                   VNCEncodingTable& encodings, VNCLogger& logger);

}  // namespace VNCProtocol
