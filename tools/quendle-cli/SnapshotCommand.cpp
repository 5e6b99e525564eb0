#include "CliSession.h"
#include "CommandLine.h"
#include "Commands.h"
#include "PngWriter.h"
#include "RouteOptions.h"

#include <cstdio>

int runSnapshotCommand(const std::vector<std::string>& args) {
    ConnectOptions options;
    RouteOptions route;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (options.consume(args, i) || route.consume(args, i)) continue;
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
    auto session = openSession(options, route);
    auto connection = session->connection();
    const bool complete = session->waitForCompleteFramebuffer(deadline);
    if (!complete) {
        const bool ended = session->hasEnded();
        connection->disconnect();
        if (ended) {
            const std::string reason = session->finalState().errorDescription();
            std::fprintf(stderr, "%s\n",
                         reason.empty() ? "The server closed the connection before sending its screen." : reason.c_str());
        } else {
            std::fprintf(stderr, "Timed out after %lld seconds waiting for the server’s screen.\n",
                         static_cast<long long>(options.timeout.count()));
        }
        return 1;
    }
    auto framebuffer = connection->framebuffer();
    auto pixels = framebuffer->copyPixels();
    connection->disconnect();
    const auto size = framebuffer->size();
    writePNG(path, pixels->data(), size.width, size.height);
    const auto name = connection->desktopName().value_or("");
    std::printf("Saved a %u×%u snapshot of “%s” to %s\n", size.width, size.height, name.c_str(), path.c_str());
    return 0;
}
