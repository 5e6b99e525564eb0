#pragma once

#include "Protocol/VNCProtocol.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TransportNetworkConnection;

// The extended clipboard's messages: a flags word of formats (bits 0-15) and one action (bits
// 24-28) in a ServerCutText or ClientCutText whose length is negative. Text travels as UTF-8 with
// CR LF line ends and a closing NUL, inside a zlib stream of its own for each provide message.
namespace VNCExtendedClipboard {

constexpr uint32_t formatText = 1u << 0;
constexpr uint32_t formatMask = 0xFFFF;
constexpr uint32_t actionCaps = 0x01000000, actionRequest = 0x02000000, actionPeek = 0x04000000,
                   actionNotify = 0x08000000, actionProvide = 0x10000000;
constexpr uint32_t actionMask = 0x1F000000;

// Our own bound on a text in either direction, uncompressed.
constexpr size_t maximumTextLength = 20 * 1024 * 1024;

// Our caps: text only, every action, and the largest text we take.
VNCProtocol::VNCSendableMessage capsMessage();
// A notify, request or peek: the flags word alone.
VNCProtocol::VNCSendableMessage flagsMessage(uint32_t flags);
// A provide carrying `text` (UTF-8 with LF or CR LF line ends).
VNCProtocol::VNCSendableMessage provideTextMessage(std::string_view text);

// Inflates the text of a provide message, reading `compressedLength` bytes from the connection in
// fixed pieces. Inflating stops once the text is complete, and fails with invalidData when the
// stream is malformed, ends early, or announces or would produce more than `maximumLength` bytes.
// Returns the text with CR LF turned into LF, cut at its first NUL.
std::string readProvidedText(TransportNetworkConnection& connection, uint64_t compressedLength, size_t maximumLength);

// CR LF into LF and a closing NUL dropped, as the text arrives; the inverse of what provide sends.
std::string textFromWire(std::span<const uint8_t> bytes);

}  // namespace VNCExtendedClipboard
