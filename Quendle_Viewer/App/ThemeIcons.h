#pragma once

#include <QIcon>
#include <QString>

// Icons from the desktop's theme, with the application's own drawing of the same name when the
// theme has none (a bare X session, a minimal container).
namespace ThemeIcons {

QIcon named(const QString& name);
QIcon application();
QIcon warning();

}  // namespace ThemeIcons
