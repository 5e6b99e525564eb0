#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>

#include "SessionPresentation.h"

// The session window's icons: the desktop theme's icon of the nearest meaning, or the one bundled
// with the application when the theme has none, drawn in one colour like a symbol.
namespace SessionIcons {

using Symbol = SessionPresentation::Symbol;

// The icon in `colour`; an invalid colour keeps the icon's own colours.
QIcon icon(Symbol symbol, const QColor& colour = {});

// The text colours the window uses, from the palette.
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
// Warnings. The palette has no warning role, so this is the conventional amber, darkened on a light
// window and lightened on a dark one so that it stays readable against either.
QColor warning(const QPalette& palette);

}  // namespace SessionIcons
