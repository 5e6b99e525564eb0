#include "AboutText.h"

#include <QCoreApplication>
#include <QDir>

#include "AppBuildInfo.h"

namespace AboutText {

QString applicationName() { return QStringLiteral("Quendle Viewer"); }

QString version() { return QStringLiteral(QUENDLE_VIEWER_VERSION); }

QString noticesFolder() {
    // Installed beside the program: <prefix>/bin and <prefix>/share/doc/quendle-viewer.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/doc/quendle-viewer"));
}

QString credits() {
    return QStringLiteral("A remote-desktop client for Linux, speaking the RFB protocol.") + QStringLiteral("\n\n") +
           QStringLiteral("Quendle Viewer is built on Qt, OpenSSL, libssh, libsecret, zlib, ISA-L, libjpeg-turbo, "
                          "libpng, ICU and nlohmann-json. Their licences and the notices they require are listed in "
                          "%1/NOTICES; on Debian each library’s full licence is in /usr/share/doc/<package>/copyright.")
               .arg(noticesFolder());
}

}  // namespace AboutText
