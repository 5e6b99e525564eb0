#include "CliSession.h"
#include "CommandLine.h"
#include "Commands.h"
#include "PngWriter.h"
#include "RouteOptions.h"
#include "SessionActions.h"
#include "TerminalText.h"

#include <cstdio>

namespace {

// Ends a session that did not get as far as the snapshot; returns the exit status.
int endEarly(CliSession& session, std::chrono::seconds timeout, const char* whenClosedWithoutReason,
             const char* waitingFor) {
    const bool ended = session.hasEnded();
    session.connection()->disconnect();
    if (ended) {
        const std::string reason = escapedForTerminal(session.finalState().errorDescription());
        std::fprintf(stderr, "%s\n", reason.empty() ? whenClosedWithoutReason : reason.c_str());
    } else {
        std::fprintf(stderr, "Timed out after %lld seconds %s.\n", static_cast<long long>(timeout.count()), waitingFor);
    }
    return 1;
}

}  // namespace

int runSnapshotCommand(const std::vector<std::string>& args) {
    ConnectOptions options;
    RouteOptions route;
    SessionActions actions;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (options.consume(args, i) || route.consume(args, i) || actions.consume(args, i)) continue;
        if (args[i].starts_with("--")) throw UsageError("Unknown option " + args[i] + ".");
        positional.push_back(args[i]);
    }
    const size_t expected = route.needsServer() ? 2 : 1;
    if (positional.size() != expected) {
        throw UsageError(route.needsServer() ? "snapshot needs a SERVER and a FILE.png." : "snapshot needs a FILE.png.");
    }
    if (route.needsServer()) {
        options.server = ServerAddress::parse(positional[0]);
        if (!options.server) throw UsageError("“" + positional[0] + "” is not a server address.");
    }
    const std::string& path = positional.back();

    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    auto session = openSession(options, route, nullptr, [&](VNCConnectionSettings& settings) { actions.prepare(settings); });
    auto connection = session->connection();
    if (!session->waitForCompleteFramebuffer(deadline)) {
        return endEarly(*session, options.timeout, "The server closed the connection before sending its screen.",
                        "waiting for the server’s screen");
    }
    if (!actions.perform(*session, deadline)) {
        return endEarly(*session, options.timeout, "The server closed the connection.", "sending to the server");
    }
    auto framebuffer = connection->framebuffer();
    auto pixels = framebuffer->copyPixels();
    connection->disconnect();
    const auto size = framebuffer->size();
    writePNG(path, pixels->data(), size.width, size.height);
    const auto name = escapedForTerminal(connection->desktopName().value_or(""));
    std::printf("Saved a %u×%u snapshot of “%s” to %s\n", size.width, size.height, name.c_str(), path.c_str());
    return 0;
}
