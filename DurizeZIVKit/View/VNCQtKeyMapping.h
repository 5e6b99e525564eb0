#pragma once

#include "Input/VNCKeyCode.h"
#include "Input/VNCSpecialKey.h"

#include <Qt>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

class QKeyEvent;

// Turns Qt key events into the key symbols a KeyEvent carries.
namespace VNCQtKeyMapping {

// The special key of a Qt key value (with the keypad flag of its modifiers), or none for keys that
// are sent by the characters they produce. Left and right modifiers cannot be told apart from a
// Qt key value; they come out as the left ones.
std::optional<VNCSpecialKey> specialKey(int qtKey, Qt::KeyboardModifiers modifiers);

// What a key event without a native key symbol sends: the special key's symbol, else the symbols
// of its text. A control character typed with Control stands for its letter.
std::vector<VNCKeyCode> keyCodesFrom(int qtKey, Qt::KeyboardModifiers modifiers, std::string_view text);

// What a key event sends. On X11 and Wayland the event carries the key symbol the user's layout
// produced (AltGr levels, dead keys, left and right modifiers); that symbol is sent as it is, and
// events without one (made up by input methods) send nothing. Elsewhere the Qt key value and text
// are mapped.
std::vector<VNCKeyCode> keyCodesFrom(const QKeyEvent& event);

// Whether this platform's key events carry X11 key symbols as their native virtual key.
bool platformReportsKeySymbols();

}  // namespace VNCQtKeyMapping
