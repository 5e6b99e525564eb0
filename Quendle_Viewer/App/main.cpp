#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

#include "AboutText.h"
#include "AppBuildInfo.h"
#include "LaunchAddress.h"
#include "RemoteFramebufferApp.h"
#include "ThemeIcons.h"

namespace {

void describeArguments(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("A remote-desktop client for Linux, speaking the RFB protocol."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("address"),
                                 QStringLiteral("A server to open: the saved connection to it, else one that is not "
                                                "saved. host, host:display, host::port or vnc://host:port."),
                                 QStringLiteral("[address]"));
}

// --help and --version answer without a display, which QApplication would need.
bool asksForHelpOrVersion(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument == "-h" || argument == "--help" || argument == "--help-all" || argument == "-v" ||
            argument == "--version")
            return true;
    }
    return false;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setOrganizationName(QStringLiteral("Quendle Labs"));
    QCoreApplication::setApplicationName(QStringLiteral("quendle-viewer"));
    QCoreApplication::setApplicationVersion(AboutText::version());
    if (asksForHelpOrVersion(argc, argv)) {
        QCoreApplication core(argc, argv);
        QCommandLineParser parser;
        describeArguments(parser);
        parser.process(core);  // prints and exits
        return 0;
    }

    QApplication application(argc, argv);
    QApplication::setApplicationDisplayName(AboutText::applicationName());
    QApplication::setDesktopFileName(QStringLiteral(QUENDLE_VIEWER_APP_ID));
    QApplication::setWindowIcon(ThemeIcons::application());

    QCommandLineParser parser;
    describeArguments(parser);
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
