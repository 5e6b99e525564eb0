#include "CliSession.h"
#include "CommandLine.h"
#include "Commands.h"
#include "PngWriter.h"
#include "RouteOptions.h"
#include "TerminalText.h"
#include "Transport/VNCNetworkError.h"

#include <atomic>
#include <cstdio>
#include <netdb.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Processor time the whole process used, user and system, in seconds.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Reads everything the server sends and throws it away: the ceiling any decoder can reach.
int discard(const ServerAddress& server) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* addresses = nullptr;
    if (int error = getaddrinfo(server.host.c_str(), std::to_string(server.port).c_str(), &hints, &addresses)) {
        throw VNCNetworkError::dns(error, errno);
    }
    int fd = ::socket(addresses->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && ::connect(fd, addresses->ai_addr, addresses->ai_addrlen) == 0;
    const int connectError = errno;
    freeaddrinfo(addresses);
    if (!connected) throw VNCNetworkError::posix(connectError);
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> buffer(256 * 1024);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        total += uint64_t(n);
    }
    ::close(fd);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bytes: %llu\nseconds: %.3f\nMB/s: %.1f\npeak memory: %ld KiB\n", static_cast<unsigned long long>(total),
                seconds, total / 1e6 / seconds, peakMemoryKiB());
    return 0;
}

}  // namespace

int runBenchCommand(const std::vector<std::string>& args) {
    ConnectOptions options;
    options.timeout = std::chrono::seconds(3600);
    std::optional<std::string> dumpPath;
    bool discardOnly = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (options.consume(args, i)) continue;
        if (args[i] == "--dump") {
            dumpPath = optionValue(args, i);
        } else if (args[i] == "--discard") {
            discardOnly = true;
        } else if (args[i].starts_with("--")) {
            throw UsageError("Unknown option " + args[i] + ".");
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 1) throw UsageError("bench needs one SERVER.");
    options.server = ServerAddress::parse(positional[0]);
    if (!options.server) throw UsageError("“" + positional[0] + "” is not a server address.");
    if (discardOnly) return discard(*options.server);

    std::atomic<uint64_t> updates{0}, rectangles{0}, pixels{0};
    const auto start = std::chrono::steady_clock::now();
    auto session = openSession(options, RouteOptions{}, [&](VNCConnection& connection) {
        connection.setFramebufferUpdateHandler([&](const std::vector<VNCProtocol::RectangleHeader>& list) {
            uint64_t area = 0;
            for (const auto& r : list) area += uint64_t(r.width) * r.height;
            ++updates;
            rectangles += list.size();
            pixels += area;
        });
    });
    auto connection = session->connection();
    if (!session->waitForEnd(start + options.timeout)) {
        connection->disconnect();
        std::fprintf(stderr, "Timed out after %lld seconds.\n", static_cast<long long>(options.timeout.count()));
        return 1;
    }
    // Decoding time: from the end of the handshake, as the libvncclient peer measures it.
    const auto decodingStart = session->framebufferCreatedAt().value_or(start);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - decodingStart).count();
    const auto end = session->finalState();
    const VNCError* error = nullptr;
    try {
        if (end.error) std::rethrow_exception(end.error);
    } catch (const VNCError& e) {
        static std::optional<VNCError> kept;
        kept.emplace(e);
        error = &*kept;
    } catch (...) {
    }
    const bool closedCleanly = error && error->isConnection(VNCConnectionError::Kind::closed) &&
                               connection->endedBetweenMessages() && connection->framebuffer();

    const double megapixels = pixels / 1e6;
    std::printf("updates: %zu\nrectangles: %llu\nmegapixels: %.2f\nseconds: %.3f\nmegapixels/s: %.1f\n"
                "cpu seconds: %.3f\npeak memory: %ld KiB\n",
                static_cast<size_t>(updates.load()), static_cast<unsigned long long>(rectangles.load()), megapixels, seconds,
                megapixels / seconds, processorSeconds(), peakMemoryKiB());
    if (dumpPath) {
        if (auto framebuffer = connection->framebuffer()) {
            const auto size = framebuffer->size();
            auto copy = framebuffer->copyPixels();
            if (copy) writePNG(*dumpPath, copy->data(), size.width, size.height);
        }
    }
    if (!closedCleanly) {
        std::fprintf(stderr, "%s\n", escapedForTerminal(end.errorDescription()).c_str());
        return 1;
    }
    return 0;
}
