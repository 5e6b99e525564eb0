// Keyboard and pointer input of VNCConnection.
#include "Connection/VNCConnection.h"

#include "Logging/VNCLogger.h"

void VNCConnection::keyDown(VNCKeyCode key) { enqueueKeyEvent(key, true); }

void VNCConnection::keyUp(VNCKeyCode key) { enqueueKeyEvent(key, false); }

void VNCConnection::enqueueKeyEvent(VNCKeyCode key, bool isDown) {
    if (settings.inputMode == VNCInputMode::none) return;
    if (isAppleRemoteDesktopServer_.load(std::memory_order_acquire)) key = VNCKeyCode(key.rawValue(true));
    logger_->logDebug([&] { return "Enqueuing Key " + key.description() + (isDown ? " ↓" : " ↑"); });
    enqueueMessage(VNCProtocol::keyEvent(isDown, key.rawValue()));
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
