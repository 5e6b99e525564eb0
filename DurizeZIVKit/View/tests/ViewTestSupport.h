#pragma once

#include "VNCCAFramebufferView.h"

#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"

#include <QCoreApplication>
#include <QTest>

#include <memory>

// A framebuffer of the client's 32-bit format, filled by hand, and a connection that is never
// connected: the view's delegate slot and its updates are exercised without a server.
struct StandaloneFramebuffer {
    std::shared_ptr<VNCConnection> connection;
    std::shared_ptr<VNCFramebuffer> framebuffer;

    explicit StandaloneFramebuffer(uint16_t width, uint16_t height, VNCConnectionSettings settings = {}) {
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        framebuffer = VNCFramebuffer::create(std::make_shared<VNCNSLogLogger>(), {width, height}, {},
                                             VNCProtocol::PixelFormat::forColorDepth(24),
                                             std::make_shared<VNCFramebufferMallocAllocator>());
    }

    // Fills a region with one colour and reports it as the receive thread would.
    void fill(const VNCRegion& region, uint8_t red, uint8_t green, uint8_t blue) {
        const uint8_t pixel[4] = {blue, green, red, 0};
        framebuffer->fillRegion(region, pixel);
        connection->framebufferDidUpdateRegion(*framebuffer, region);
    }
};

// Runs the event loop until `condition` holds or a few seconds pass.
template <typename Condition>
bool processEventsUntil(Condition condition) {
    return QTest::qWaitFor(condition, 5000);
}
