// The view's keyboard, pointer and wheel handlers: local input turned into the connection's input
// operations. UI thread only.
#include "VNCCAFramebufferView.h"

#include "VNCQtKeyMapping.h"
#include "VNCViewGeometry.h"

#include "Input/XTScanCode.h"
#include "Logging/VNCLogger.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

namespace {

std::optional<VNCMouseButton> mouseButton(Qt::MouseButton button) {
    switch (button) {
    case Qt::LeftButton: return VNCMouseButton::left;
    case Qt::MiddleButton: return VNCMouseButton::middle;
    case Qt::RightButton: return VNCMouseButton::right;
    default: return std::nullopt;  // further buttons are not forwarded
    }
}

// Names the physical key of an event, so that its release finds what its press sent. Platforms
// without scan codes (offscreen, tests) fall back to the Qt key value, kept apart by a high bit.
uint32_t physicalKey(const QKeyEvent& event) {
    if (event.nativeScanCode() != 0) return event.nativeScanCode();
    return 0x80000000u | uint32_t(event.key());
}

// The XT scan code of a physical key, for servers that map keys themselves; 0 when unknown. X11
// and Wayland key codes are Linux input codes plus 8.
uint32_t xtScanCode(uint32_t physicalKey) {
    if (!VNCQtKeyMapping::platformReportsKeySymbols() || physicalKey < 8 || (physicalKey & 0x80000000u)) return 0;
    return VNCXTScanCode::fromEvdev(physicalKey - 8);
}

}  // namespace

bool VNCCAFramebufferView::forwardsShortcuts() const {
    return inputMode_ == VNCInputMode::forwardShortcuts || inputMode_ == VNCInputMode::forwardAllShortcuts;
}

void VNCCAFramebufferView::setInputMode(VNCInputMode mode) {
    if (inputMode_ == mode) return;
    // No key may stay pressed on the server once input stops; a held mouse button is released
    // when the user lets go of it.
    if (mode == VNCInputMode::none) releaseHeldKeys();
    inputMode_ = mode;
    updateKeyboardGrab();
}

bool VNCCAFramebufferView::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride: {
        // Accepting the override makes the combination a key press for the view instead of a
        // shortcut of the local application.
        auto* key = static_cast<QKeyEvent*>(event);
        constexpr auto combining = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
        if (forwardsShortcuts() && (key->modifiers() & combining)) {
            event->accept();
            return true;
        }
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        // Tab and Backtab would move the focus; they belong to the server.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            event->type() == QEvent::KeyPress ? keyPressEvent(key) : keyReleaseEvent(key);
            return true;
        }
        break;
    }
    default: break;
    }
    return QWidget::event(event);
}

bool VNCCAFramebufferView::focusNextPrevChild(bool) { return false; }

void VNCCAFramebufferView::sendKeys(uint32_t physicalKey, const std::vector<VNCKeyCode>& keys, bool isDown) {
    const auto connection = connection_.lock();
    if (!connection) return;
    // The scan code names one key; a press that sends several symbols sends them without it.
    const uint32_t scanCode = keys.size() == 1 ? xtScanCode(physicalKey) : 0;
    for (const VNCKeyCode key : keys) isDown ? connection->keyDown(key, scanCode) : connection->keyUp(key, scanCode);
}

void VNCCAFramebufferView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    if (!connection_.lock() || !sendsInput()) return;
    std::vector<VNCKeyCode> keys = VNCQtKeyMapping::keyCodesFrom(*event);
    if (keys.empty() && event->nativeVirtualKey() == 0 && VNCQtKeyMapping::platformReportsKeySymbols()) return;
    if (keys.empty()) {
        if (auto connection = connection_.lock(); connection && connection->logger())
            connection->logger()->logError("Ignoring unconvertable key press (Key Code: " +
                                        std::to_string(event->nativeScanCode() ? event->nativeScanCode()
                                                                               : quint32(event->key())) +
                                        ")");
        return;
    }
    // An auto-repeated press sends again what the first press sent.
    const uint32_t key = physicalKey(*event);
    sendKeys(key, heldKeys_.press(key, std::move(keys)), true);
}

void VNCCAFramebufferView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    if (event->isAutoRepeat()) return;  // the key is still down
    const uint32_t key = physicalKey(*event);
    std::vector<VNCKeyCode> keys = heldKeys_.release(key);
    if (keys.empty()) return;  // its press went elsewhere (before the focus came here)
    sendKeys(key, keys, false);
}

void VNCCAFramebufferView::releaseHeldKeys() {
    for (const auto& [key, symbols] : heldKeys_.takeAll()) sendKeys(key, symbols, false);
}

void VNCCAFramebufferView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    updateKeyboardGrab();
}

void VNCCAFramebufferView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The releases of keys held now would go to another widget; the server must not keep them down.
    releaseHeldKeys();
    releaseKeyboardGrab();
}

void VNCCAFramebufferView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange) {
        if (!isActiveWindow()) releaseHeldKeys();
        updateKeyboardGrab();
    }
}

// forwardAllShortcuts: while the view has the focus in the active window it grabs the keyboard,
// so the desktop's own shortcuts (Alt+Tab, Super) reach the server.
void VNCCAFramebufferView::updateKeyboardGrab() {
    const bool wanted = inputMode_ == VNCInputMode::forwardAllShortcuts && hasFocus() && isActiveWindow();
    if (wanted && !grabsKeyboard_) {
        grabKeyboard();
        grabsKeyboard_ = true;
    } else if (!wanted) {
        releaseKeyboardGrab();
    }
}

void VNCCAFramebufferView::releaseKeyboardGrab() {
    if (!grabsKeyboard_) return;
    releaseKeyboard();
    grabsKeyboard_ = false;
}

void VNCCAFramebufferView::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        updateKeyboardGrab();
    }
    const auto connection = connection_.lock();
    const auto button = mouseButton(event->button());
    if (!connection || !button || !sendsInput()) return;
    const auto point = VNCViewGeometry::framebufferPoint(event->position(), QSizeF(size()), framebufferSize_, isScalingEnabled_);
    if (!point) return;
    connection->mouseButtonDown(*button, point->x, point->y);
}

void VNCCAFramebufferView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    const auto connection = connection_.lock();
    const auto button = mouseButton(event->button());
    if (!connection || !button) return;
    if (!sendsInput() && !connection->mouseButtonState().contains(MousePointerButton::bit(*button))) return;
    const auto point = VNCViewGeometry::framebufferPoint(event->position(), QSizeF(size()), framebufferSize_, isScalingEnabled_);
    if (!point) return;
    connection->mouseButtonUp(*button, point->x, point->y);
}

void VNCCAFramebufferView::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    const auto connection = connection_.lock();
    if (!connection || !sendsInput()) return;
    const auto point = VNCViewGeometry::framebufferPoint(event->position(), QSizeF(size()), framebufferSize_, isScalingEnabled_);
    if (!point) return;
    // A drag adds its buttons, as a press outside the picture did not.
    const MousePointerButton state = connection->mouseButtonState();
    bool sent = false;
    for (auto qtButton : {Qt::LeftButton, Qt::MiddleButton, Qt::RightButton}) {
        const auto button = mouseButton(qtButton);
        if ((event->buttons() & qtButton) && !state.contains(MousePointerButton::bit(*button))) {
            connection->mouseButtonDown(*button, point->x, point->y);
            sent = true;
        }
    }
    if (!sent) connection->mouseMove(point->x, point->y);
}

void VNCCAFramebufferView::wheelEvent(QWheelEvent* event) {
    event->accept();  // never scrolls the host
    const auto connection = connection_.lock();
    if (!connection || !sendsInput()) return;
    const auto point = VNCViewGeometry::framebufferPoint(event->position(), QSizeF(size()), framebufferSize_, isScalingEnabled_);
    if (!point) return;
    const std::vector<VNCMouseWheel> steps =
        !event->pixelDelta().isNull()
            ? scrollAccumulator_.preciseScroll(event->pixelDelta().x(), event->pixelDelta().y())
            : angleAccumulator_.scroll(event->angleDelta().x(), event->angleDelta().y());
    for (const VNCMouseWheel wheel : steps) connection->mouseWheel(wheel, point->x, point->y, 1);
}
