#include "ThemeIcons.h"

#include <QApplication>
#include <QFile>
#include <QStyle>

#include "AppBuildInfo.h"

// The bundled icons live in this static library; a static library's resources are registered by hand.
static void registerBundledIcons() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(icons);
        return true;
    }();
    (void)registered;
}

namespace ThemeIcons {

QIcon named(const QString& name) {
    registerBundledIcons();
    const QString bundled = QStringLiteral(":/icons/%1.svg").arg(name);
    return QIcon::fromTheme(name, QFile::exists(bundled) ? QIcon(bundled) : QIcon());
}

QIcon application() {
    registerBundledIcons();
    return QIcon::fromTheme(QStringLiteral(QUENDLE_VIEWER_APP_ID), QIcon(QStringLiteral(":/icons/quendle-viewer.svg")));
}

QIcon warning() {
    return QIcon::fromTheme(QStringLiteral("dialog-warning"),
                            QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning));
}

}  // namespace ThemeIcons
