#include "CommandLine.h"
#include "Commands.h"
#include "ConnectionStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <string>

namespace {

// A hand-written file may hold anything; keep each connection on one line and the terminal safe.
std::string oneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    return line;
}

}  // namespace

int runListCommand(const std::vector<std::string>& args) {
    if (!args.empty()) throw UsageError("list takes no arguments.");

    int argc = 1;
    char name[] = "quendle-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // The application's own store, so the list is exactly what the application shows.
    ConnectionStore store;
    if (!store.isLoaded()) {
        QObject::connect(&store, &ConnectionStore::loadedChanged, &application, &QCoreApplication::quit);
        QCoreApplication::exec();
    }
    // After a load, a problem means the saved connections could not be read.
    if (!store.problem().isEmpty()) {
        std::fprintf(stderr, "%s\n", store.problem().toStdString().c_str());
        return 1;
    }
    for (const auto& connection : store.connections()) {
        const std::string shown = connection.name.empty() ? "Untitled" : oneLine(connection.name);
        std::printf("%s\t%s\t%s\n", shown.c_str(), connection.id().uuidString().c_str(),
                    oneLine(connection.route.summary()).c_str());
    }
    return 0;
}
