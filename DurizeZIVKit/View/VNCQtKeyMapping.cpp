#include "VNCQtKeyMapping.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace VNCQtKeyMapping {

std::optional<VNCSpecialKey> specialKey(int qtKey, Qt::KeyboardModifiers modifiers) {
    using K = VNCSpecialKey;
    if (modifiers & Qt::KeypadModifier) {
        switch (qtKey) {
        case Qt::Key_Clear: return K::keypadClear;
        case Qt::Key_Equal: return K::keypadEquals;
        case Qt::Key_Slash: return K::keypadDivide;
        case Qt::Key_Asterisk: return K::keypadMultiply;
        case Qt::Key_Minus: return K::keypadMinus;
        case Qt::Key_Plus: return K::keypadPlus;
        case Qt::Key_Enter: return K::keypadEnter;
        case Qt::Key_Period:
        case Qt::Key_Comma: return K::keypadDecimal;
        default: break;
        }
    }
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F19) return functionKey(qtKey - Qt::Key_F1 + 1);
    switch (qtKey) {
    case Qt::Key_Shift: return K::shift;
    case Qt::Key_Control: return K::control;
    case Qt::Key_Alt: return K::option;
    case Qt::Key_Meta: return K::command;
    case Qt::Key_Return: return K::return_;
    case Qt::Key_Enter: return K::keypadEnter;
    case Qt::Key_Delete: return K::forwardDelete;
    case Qt::Key_Space: return K::space;
    case Qt::Key_Backspace: return K::delete_;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return K::tab;
    case Qt::Key_Escape: return K::escape;
    case Qt::Key_Left: return K::leftArrow;
    case Qt::Key_Up: return K::upArrow;
    case Qt::Key_Right: return K::rightArrow;
    case Qt::Key_Down: return K::downArrow;
    case Qt::Key_PageUp: return K::pageUp;
    case Qt::Key_PageDown: return K::pageDown;
    case Qt::Key_End: return K::end;
    case Qt::Key_Home: return K::home;
    case Qt::Key_Insert:
    case Qt::Key_Help: return K::insert;
    case Qt::Key_Clear: return K::keypadClear;
    default: return std::nullopt;
    }
}

std::vector<VNCKeyCode> keyCodesFrom(int qtKey, Qt::KeyboardModifiers modifiers, std::string_view text) {
    if (qtKey == Qt::Key_AltGr) return {VNCKeyCode(0xFE03)};  // ISO_Level3_Shift
    std::string letter;
    // Control-A arrives as the text U+0001; the server wants the letter with its own Control.
    if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x20 && qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) {
        letter = char('a' + (qtKey - Qt::Key_A));
        if (modifiers & Qt::ShiftModifier) letter[0] = char(letter[0] - 'a' + 'A');
        text = letter;
    }
    return VNCKeyCode::keyCodesFrom(specialKey(qtKey, modifiers), text);
}

bool platformReportsKeySymbols() {
    static const bool reports = [] {
        const QString platform = QGuiApplication::platformName();
        return platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"));
    }();
    return reports;
}

std::vector<VNCKeyCode> keyCodesFrom(const QKeyEvent& event) {
    if (platformReportsKeySymbols()) {
        // A key event without a symbol here was made by an input method (a composed character after
        // a dead key): the keys behind it were sent already, and the server composes them itself.
        if (event.nativeVirtualKey() == 0) return {};
        return {VNCKeyCode(event.nativeVirtualKey())};
    }
    const QByteArray text = event.text().toUtf8();
    return keyCodesFrom(event.key(), event.modifiers(), std::string_view(text.constData(), size_t(text.size())));
}

}  // namespace VNCQtKeyMapping
