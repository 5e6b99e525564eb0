/*
 * Decodes Zlib rectangles on the receive thread. It first checks the payload length against the
 * pixel bytes. It then inflates rows in bands into the reused band_ buffer through reader_ on the
 * connection-long zStream_, writing each band to the framebuffer before inflating the next. A
 * short payload or leftover output fails the rectangle.
 */
#include "Encodings/ZlibEncoding.h"

#include "Connection/VNCError.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Logging/VNCLogger.h"
#include "Transport/TransportNetworkConnection.h"

#include <algorithm>

namespace {

// Rows are inflated and written in bands of about this many bytes, so the buffer stays in cache and
// never grows with the rectangle.
constexpr size_t bandBytes = 256 * 1024;

}  // namespace

void ZlibEncoding::decode(const VNCRegion& rectangle, VNCFramebuffer& framebuffer,
                          TransportNetworkConnection& connection, VNCLogger& logger) {
    const size_t rowBytes = size_t(rectangle.width()) * framebuffer.sourceBytesPerPixel();
    const size_t n = rowBytes * rectangle.height();
    const uint32_t length = connection.readUInt32();
    // The payload may exceed the pixel bytes by at most payloadOverhead.
    if (length > n + payloadOverhead) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
    if (length == 0) logger.logDebug([] { return std::string("Nothing to Zlib download, skipping"); });
    reader_.begin(connection, zStream_, length, type);

    // An empty rectangle still has its payload drained before failing; this also keeps a zero
    // rowBytes out of the division below.
    if (n == 0) {
        reader_.finishExactly();
        throw VNCError::protocol(VNCProtocolError::Kind::noData);
    }
    // At 100 pixels of 4 bytes, rowBytes is 400 and a band holds 655 rows; a row wider than
    // bandBytes still gets a band of one.
    const size_t bandRows = std::clamp<size_t>(bandBytes / rowBytes, 1, rectangle.height());
    if (band_.size() < bandRows * rowBytes) band_.resize(bandRows * rowBytes);
    for (size_t row = 0; row < rectangle.height(); row += bandRows) {
        const size_t rows = std::min(bandRows, rectangle.height() - row);
        // A payload that inflates short fails here.
        reader_.readExactly(band_.data(), rows * rowBytes);
        framebuffer.updateRegion(VNCRegion(rectangle.x(), static_cast<uint16_t>(rectangle.y() + row), rectangle.width(),
                                           static_cast<uint16_t>(rows)),
                                 band_.data());
    }
    reader_.finishExactly();
    framebuffer.reportUpdatedRegion(rectangle);
}
