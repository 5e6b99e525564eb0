// Keyboard and pointer input of VNCConnection.
#include "Connection/VNCConnection.h"

#include "Logging/VNCLogger.h"
#include "Protocol/ProtocolExtensions.h"

void VNCConnection::keyDown(VNCKeyCode key) { enqueueKeyEvent(key, true, 0); }

void VNCConnection::keyUp(VNCKeyCode key) { enqueueKeyEvent(key, false, 0); }

void VNCConnection::keyDown(VNCKeyCode key, uint32_t xtScanCode) { enqueueKeyEvent(key, true, xtScanCode); }

void VNCConnection::keyUp(VNCKeyCode key, uint32_t xtScanCode) { enqueueKeyEvent(key, false, xtScanCode); }

void VNCConnection::enqueueKeyEvent(VNCKeyCode key, bool isDown, uint32_t xtScanCode) {
    if (settings.inputMode == VNCInputMode::none) return;
    if (isAppleRemoteDesktopServer_.load(std::memory_order_acquire)) key = VNCKeyCode(key.rawValue(true));
    logger_->logDebug([&] { return "Enqueuing Key " + key.description() + (isDown ? " ↓" : " ↑"); });
    if (xtScanCode != 0 && areExtendedKeyEventsConfirmed_.load(std::memory_order_acquire)) {
        enqueueMessage(VNCProtocol::qemuExtendedKeyEvent(isDown, key.rawValue(), xtScanCode));
    } else {
        enqueueMessage(VNCProtocol::keyEvent(isDown, key.rawValue()));
    }
}

MousePointerButton VNCConnection::mouseButtonState() const {
    std::lock_guard lock(mouseButtonStateLock_);
    return mouseButtonStateStorage_;
}

void VNCConnection::mouseMove(uint16_t x, uint16_t y) { enqueuePointerEvent(x, y); }

void VNCConnection::mouseButtonDown(VNCMouseButton button, uint16_t x, uint16_t y) {
    {
        std::lock_guard lock(mouseButtonStateLock_);
        mouseButtonStateStorage_.insert(MousePointerButton::bit(button));
    }
    enqueuePointerEvent(x, y);
}

void VNCConnection::mouseButtonUp(VNCMouseButton button, uint16_t x, uint16_t y) {
    {
        std::lock_guard lock(mouseButtonStateLock_);
        mouseButtonStateStorage_.remove(MousePointerButton::bit(button));
    }
    enqueuePointerEvent(x, y);
}

void VNCConnection::mouseWheel(VNCMouseWheel wheel, uint16_t x, uint16_t y, uint32_t steps) {
    const uint8_t bit = MousePointerButton::bit(wheel);
    for (uint32_t step = 0; step < steps; ++step) {
        {
            std::lock_guard lock(mouseButtonStateLock_);
            mouseButtonStateStorage_.insert(bit);
        }
        enqueuePointerEvent(x, y);
        {
            std::lock_guard lock(mouseButtonStateLock_);
            mouseButtonStateStorage_.remove(bit);
        }
        enqueuePointerEvent(x, y);
    }
}

void VNCConnection::enqueuePointerEvent(uint16_t x, uint16_t y) {
    if (settings.inputMode == VNCInputMode::none) return;
    VNCSize size{0, 0};
    if (auto current = framebuffer()) size = current->size();
    const uint8_t buttons = mouseButtonState().rawValue;
    // The limit is the size itself, as servers expect, not the last pixel.
    enqueueMessage(VNCProtocol::pointerEvent(buttons, std::min(x, size.width), std::min(y, size.height)));
}
