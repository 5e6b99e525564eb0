#pragma once

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QWidget>

// The text sizes the session window uses, derived from the widget's own font so they follow the
// desktop's setting and scale.
namespace SessionFonts {

inline QFont sized(QFont font, double factor, QFont::Weight weight = QFont::Normal) {
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    return font;
}

inline QFont headline(const QFont& base) { return sized(base, 1.15, QFont::Bold); }
inline QFont callout(const QFont& base) { return sized(base, 0.95); }
inline QFont caption(const QFont& base) { return sized(base, 0.85); }
inline QFont monospacedCaption(const QFont& base, QFont::Weight weight = QFont::Normal) {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(base.pointSizeF() * 0.85);
    fixed.setWeight(weight);
    return fixed;
}

// A length of `points` at the usual 13-point text, in this widget's font: spacing and minimum
// widths follow the font rather than fixed pixels.
inline int points(const QWidget* widget, double points) {
    return int(widget->fontMetrics().height() * points / 16.0 + 0.5);
}

}  // namespace SessionFonts
