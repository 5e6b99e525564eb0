#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "AboutText.h"
#include "AppBuildInfo.h"
#include "LaunchAddress.h"
#include "RemoteFramebufferApp.h"
#include "ThemeIcons.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quendle Labs"));
    QApplication::setApplicationName(QStringLiteral("quendle-viewer"));
    QApplication::setApplicationDisplayName(AboutText::applicationName());
    QApplication::setApplicationVersion(AboutText::version());
    QApplication::setDesktopFileName(QStringLiteral(QUENDLE_VIEWER_APP_ID));
    QApplication::setWindowIcon(ThemeIcons::application());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A remote-desktop client for Linux, speaking the RFB protocol."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("address"),
                                 QStringLiteral("A server to open without saving it: host, host:display, host::port "
                                                "or vnc://host:port."),
                                 QStringLiteral("[address]"));
    parser.process(application);
    const auto launch = LaunchAddress::parse(parser.positionalArguments());
    if (!launch.error.isEmpty()) {
        std::fprintf(stderr, "quendle-viewer: %s\n", qPrintable(launch.error));
        return 2;
    }

    RemoteFramebufferApp app;
    app.show();
    if (launch.connection) app.openAddress(*launch.connection);
    return QApplication::exec();
}
