// Continuous updates, fences, remote resize and extended key events of VNCConnection.
#include "Connection/VNCConnection.h"

#include "Logging/VNCLogger.h"
#include "Protocol/ProtocolExtensions.h"

#include <utility>

bool VNCConnection::areContinuousUpdatesActive() const {
    std::lock_guard lock(stateLock_);
    return areContinuousUpdatesEnabled_;
}

// EndOfContinuousUpdates: the first one says the server offers them; later ones end them, after
// which no update arrives unasked.
void VNCConnection::handleEndOfContinuousUpdates() {
    bool wasSupported, endWasRequested;
    std::optional<VNCProtocol::PixelFormat> format;
    {
        std::lock_guard lock(stateLock_);
        wasSupported = std::exchange(areContinuousUpdatesSupported_, true);
        areContinuousUpdatesEnabled_ = false;
        endWasRequested = std::exchange(continuousUpdatesEndRequested_, false);
        format = std::exchange(pendingPixelFormat_, std::nullopt);
    }
    logger_->logDebug([&] {
        return std::string(wasSupported ? "Continuous Updates ended"
                                        : "Continuous Updates supported (server sent EndOfContinuousUpdates)");
    });
    if (format) {
        // Every update in the old format has arrived: switch, then ask for the whole screen anew.
        networkConnection().write(VNCProtocol::setPixelFormat(*format).data);
        if (auto current = framebuffer()) replaceFramebuffer(current->size(), current->screens(), *format);
    }
    // A server that ends them on its own is left to answer requests. Enabling them needs no request:
    // one is always outstanding, and after a format change the whole screen is asked for first.
    const bool enable = settings.isContinuousUpdatesEnabled && (!wasSupported || endWasRequested);
    if (!enable || format) sendUpdateRequest();
    if (enable) enableContinuousUpdates();
}

void VNCConnection::enableContinuousUpdates() {
    VNCSize size{0, 0};
    {
        std::lock_guard lock(stateLock_);
        if (!framebuffer_) return;
        size = framebuffer_->size();
        areContinuousUpdatesEnabled_ = true;
    }
    logger_->logDebug([] { return std::string("Enabling Continuous Updates"); });
    networkConnection().write(VNCProtocol::enableContinuousUpdates(true, 0, 0, size.width, size.height).data);
}

void VNCConnection::handleFence(TransportNetworkConnection& connection) {
    const auto fence = VNCProtocol::Fence::read(connection);
    // This client sends no fences of its own, so a response has nothing to match.
    if (!fence.isRequest()) return;
    // Answered before the next message is read: everything before it has been handled, nothing after.
    connection.write(fence.response().message().data);
}

void VNCConnection::requestDesktopSize(uint16_t width, uint16_t height) {
    if (width == 0 || height == 0) return;
    std::optional<VNCProtocol::VNCSendableMessage> request;
    {
        std::lock_guard lock(stateLock_);
        wantedDesktopSize_ = VNCSize{width, height};
        request = desktopSizeRequestLocked();
    }
    if (request) enqueueMessage(std::move(*request));
}

std::optional<VNCProtocol::VNCSendableMessage> VNCConnection::desktopSizeRequestLocked() const {
    if (!serverDesktopSize_ || !wantedDesktopSize_ || *wantedDesktopSize_ == *serverDesktopSize_) return std::nullopt;
    const VNCSize size = *wantedDesktopSize_;
    logger_->logDebug([&] { return "Requesting Desktop Size " + size.description(); });
    // One screen covering everything; it keeps the id of the server's first screen.
    return VNCProtocol::setDesktopSize(size.width, size.height,
                                       {VNCScreen{serverScreenId_, VNCRegion(0, 0, size.width, size.height)}});
}

void VNCConnection::framebufferDidReceiveDesktopLayout(VNCFramebuffer&, uint16_t reason, uint16_t status, VNCSize size,
                                                       const std::vector<VNCScreen>& screens) {
    std::optional<VNCProtocol::VNCSendableMessage> waitingRequest;
    {
        std::lock_guard lock(stateLock_);
        const bool isFirst = !serverDesktopSize_;
        serverDesktopSize_ = size;
        if (!screens.empty()) serverScreenId_ = screens.front().id;
        if (isFirst) waitingRequest = desktopSizeRequestLocked();
    }
    if (waitingRequest) enqueueMessage(std::move(*waitingRequest));
    if (reason != static_cast<uint16_t>(VNCProtocol::DesktopSizeReason::thisClient)) return;
    logger_->logDebug([&] { return "Desktop Size request answered with status " + std::to_string(status); });
    if (auto d = delegate()) d->connectionDidAnswerDesktopSizeRequest(*this, status);
}

void VNCConnection::framebufferDidConfirmExtendedKeyEvents(VNCFramebuffer&) {
    if (!settings.isExtendedKeyEventEnabled) return;
    if (!areExtendedKeyEventsConfirmed_.exchange(true, std::memory_order_acq_rel)) {
        logger_->logDebug([] { return std::string("Server takes QEMU Extended Key Events"); });
    }
}
