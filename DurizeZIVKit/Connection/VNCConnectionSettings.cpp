#include "Connection/VNCConnectionSettings.h"

std::optional<VNCColorDepth> colorDepthFromRawValue(uint8_t rawValue) {
    switch (rawValue) {
    case 8: return VNCColorDepth::depth8;
    case 16: return VNCColorDepth::depth16;
    case 24: return VNCColorDepth::depth24;
    default: return std::nullopt;
    }
}

std::optional<VNCInputMode> inputModeFromRawValue(uint32_t rawValue) {
    if (rawValue > 3) return std::nullopt;
    return static_cast<VNCInputMode>(rawValue);
}

std::vector<VNCEncodingType> VNCConnectionSettings::extensionEncodings() const {
    std::vector<VNCEncodingType> list;
    if (isExtendedClipboardEnabled && isClipboardRedirectionEnabled) {
        list.push_back(encodingType(VNCPseudoEncodingType::extendedClipboard));
    }
    // Continuous updates themselves are always advertised; fences make them usable.
    if (isContinuousUpdatesEnabled) list.push_back(encodingType(VNCPseudoEncodingType::fence));
    if (isExtendedKeyEventEnabled) list.push_back(encodingType(VNCPseudoEncodingType::qemuExtendedKeyEvent));
    return list;
}
