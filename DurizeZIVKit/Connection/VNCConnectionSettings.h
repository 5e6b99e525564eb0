#pragma once

#include "Protocol/VNCEncodingType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class VNCColorDepth : uint8_t { depth8 = 8, depth16 = 16, depth24 = 24 };
std::optional<VNCColorDepth> colorDepthFromRawValue(uint8_t rawValue);

enum class VNCInputMode : uint32_t { none = 0, standard = 1, forwardShortcuts = 2, forwardAllShortcuts = 3 };
std::optional<VNCInputMode> inputModeFromRawValue(uint32_t rawValue);
inline bool requiresAccessibilityPermissions(VNCInputMode mode) { return mode == VNCInputMode::forwardAllShortcuts; }

// A connection's settings, fixed when the connection is created.
struct VNCConnectionSettings {
    using ColorDepth = VNCColorDepth;
    using InputMode = VNCInputMode;

    bool isDebugLoggingEnabled = false;
    std::string hostname;
    uint16_t port = 5900;
    bool isShared = true;
    bool isScalingEnabled = false;
    bool useDisplayLink = false;
    InputMode inputMode = InputMode::standard;
    bool isClipboardRedirectionEnabled = false;
    ColorDepth colorDepth = ColorDepth::depth24;
    std::vector<VNCFrameEncodingType> frameEncodings = VNCFrameEncodings::defaultFrameEncodings();

    // Protocol extensions, each off by default so that a connection advertises only the classic
    // list. The extended clipboard (UTF-8 text, compressed, either side asking for it) needs
    // clipboard redirection as well; without it nothing about the clipboard is advertised.
    bool isExtendedClipboardEnabled = false;
    // Continuous updates: once the server offers them, it sends updates of the whole screen without
    // a request for each. Fences are advertised with them and answered.
    bool isContinuousUpdatesEnabled = false;
    // QEMU extended key events: keys go with their scan code, for servers that map keys themselves.
    bool isExtendedKeyEventEnabled = false;

    // Threads that decode rectangles while the receive thread reads on; 0 decodes them all on the
    // receive thread. The pixels are the same either way.
    size_t decodeThreadCount = 2;

    // The pseudo-encodings the switched-on extensions add to the advertised list, in order.
    std::vector<VNCEncodingType> extensionEncodings() const;
};
