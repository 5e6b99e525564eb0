#include "SessionControls.h"

#include "Connection/VNCConnection.h"

void SessionControls::setFullScreen(bool on) {
    if (fullScreen_ == on) return;
    fullScreen_ = on;
    emit fullScreenChanged();
}

void SessionControls::setViewOnly(bool on) {
    if (viewOnly_ == on) return;
    viewOnly_ = on;
    emit viewOnlyChanged();
}

void SessionControls::setForwarding(VNCInputMode mode) {
    if (mode == VNCInputMode::none || forwarding_ == mode) return;  // view only is the way to stop input
    forwarding_ = mode;
    emit forwardingChanged();
}

const std::vector<SessionControls::KeyCombination>& SessionControls::keyCombinations() {
    static const std::vector<KeyCombination> combinations = [] {
        std::vector<KeyCombination> list;
        list.push_back({QStringLiteral("Ctrl+Alt+Del"),
                        {VNCKeyCode::control, VNCKeyCode::option, VNCKeyCode::forwardDelete}});
        list.push_back({QStringLiteral("Ctrl+Alt+Backspace"),
                        {VNCKeyCode::control, VNCKeyCode::option, VNCKeyCode::delete_}});
        // F1 to F12 are consecutive key symbols.
        for (uint32_t n = 1; n <= 12; ++n)
            list.push_back({QStringLiteral("Ctrl+Alt+F%1").arg(n),
                            {VNCKeyCode::control, VNCKeyCode::option, VNCKeyCode(VNCKeyCode::f1.rawValue() + n - 1)}});
        return list;
    }();
    return combinations;
}

const std::vector<SessionControls::ForwardingChoice>& SessionControls::forwardingChoices() {
    static const std::vector<ForwardingChoice> choices = {
        {VNCInputMode::standard, QStringLiteral("Keep Shortcuts on This Computer")},
        {VNCInputMode::forwardShortcuts, QStringLiteral("Send Shortcuts to the Server")},
        {VNCInputMode::forwardAllShortcuts, QStringLiteral("Send All Keys to the Server")},
    };
    return choices;
}

void SessionControls::send(const KeyCombination& combination, VNCConnection& connection) const {
    if (!canSendKeys()) return;
    for (const VNCKeyCode key : combination.keys) connection.keyDown(key);
    for (auto key = combination.keys.rbegin(); key != combination.keys.rend(); ++key) connection.keyUp(*key);
}
