#pragma once

#include "Protocol/VNCProtocol.h"

#include <functional>
#include <memory>
#include <vector>

class TransportNetworkConnection;
class VNCEncodingTable;
class VNCFramebuffer;
class VNCLogger;

namespace VNCProtocol {

// Reads one FramebufferUpdate after its type byte and decodes its rectangles, batching the
// framebuffer's reports until the end. `currentFramebuffer` is asked again after each pseudo
// rectangle, since a size change replaces the framebuffer. Returns the frame rectangles.
std::vector<RectangleHeader> readFramebufferUpdate(TransportNetworkConnection& connection,
                                                   const std::function<std::shared_ptr<VNCFramebuffer>()>& currentFramebuffer,
                                                   VNCEncodingTable& encodings, VNCLogger& logger);

}  // namespace VNCProtocol
