// A replay server for benchmarks and tests: the server side of an RFB 3.8 handshake with security
// None, then a recorded or generated stream of updates sent as fast as the client takes them.
#include "RecordedStream.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const char* usage =
    "usage: quendle-replay-server [--port N] [--raw] [--write FILE] (--file STREAM |\n"
    "                             --generate raw|copyrect [--depth 8|16|24] [--size WxH] [--frames N])\n"
    "Listens on 127.0.0.1 (port 0 picks one; the port is printed as \"PORT n\"), serves one client, and exits.\n"
    "--raw sends only the stream's bytes, with no handshake, for `quendle-cli bench --discard`.\n";

bool sendAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool receiveAll(int fd, uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool handshake(int fd, const RecordedStream& stream) {
    uint8_t buffer[64];
    const char* version = "RFB 003.008\n";
    if (!sendAll(fd, reinterpret_cast<const uint8_t*>(version), 12) || !receiveAll(fd, buffer, 12)) return false;
    const uint8_t security[] = {1, 1};
    const uint8_t ok[] = {0, 0, 0, 0};
    if (!sendAll(fd, security, 2) || !receiveAll(fd, buffer, 1) || !sendAll(fd, ok, 4) || !receiveAll(fd, buffer, 1))
        return false;
    std::vector<uint8_t> init = {uint8_t(stream.width >> 8), uint8_t(stream.width), uint8_t(stream.height >> 8),
                                 uint8_t(stream.height)};
    auto pf = stream.pixelFormat.encode();
    init.insert(init.end(), pf.begin(), pf.end());
    const std::string name = "replay";
    init.insert(init.end(), {0, 0, 0, uint8_t(name.size())});
    init.insert(init.end(), name.begin(), name.end());
    if (!sendAll(fd, init.data(), init.size())) return false;
    // Up to SetEncodings, read message by message: a client whose format is already the server's
    // (TigerVNC's viewer) sends no SetPixelFormat. The stream was made for the client's format.
    for (;;) {
        if (!receiveAll(fd, buffer, 1)) return false;
        if (buffer[0] == 0) {  // SetPixelFormat
            if (!receiveAll(fd, buffer, 19)) return false;
        } else if (buffer[0] == 2) {  // SetEncodings
            if (!receiveAll(fd, buffer, 3)) return false;
            std::vector<uint8_t> list(size_t(buffer[1] << 8 | buffer[2]) * 4);
            return receiveAll(fd, list.data(), list.size());
        } else {
            return true;  // anything else is read and dropped with the update requests
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    uint16_t port = 0;
    bool raw = false;
    std::string file, generate = "", writePath;
    unsigned depth = 24, width = 1920, height = 1080, frames = 60;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fputs(usage, stderr);
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--port") port = uint16_t(std::stoul(value()));
        else if (arg == "--raw") raw = true;
        else if (arg == "--file") file = value();
        else if (arg == "--write") writePath = value();
        else if (arg == "--generate") generate = value();
        else if (arg == "--depth") depth = unsigned(std::stoul(value()));
        else if (arg == "--frames") frames = unsigned(std::stoul(value()));
        else if (arg == "--size") {
            const std::string size = value();
            if (std::sscanf(size.c_str(), "%ux%u", &width, &height) != 2 || !width || !height || width > 65535 ||
                height > 65535) {
                std::fputs(usage, stderr);
                return 2;
            }
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    RecordedStream stream;
    try {
        if (!file.empty()) {
            stream = RecordedStream::load(file);
        } else if (generate == "raw") {
            stream = RecordedStream::generateRaw(uint16_t(width), uint16_t(height), uint8_t(depth), frames);
        } else if (generate == "copyrect") {
            stream = RecordedStream::generateCopyRect(uint16_t(width), uint16_t(height), uint8_t(depth), frames);
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
        if (!writePath.empty()) stream.save(writePath);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 1) != 0) {
        std::fprintf(stderr, "Cannot listen on 127.0.0.1:%u: %s\n", port, std::strerror(errno));
        return 1;
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("PORT %u\n", ntohs(address.sin_port));
    std::fflush(stdout);

    int client = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    if (client < 0) return 1;
    if (!raw && !handshake(client, stream)) {
        std::fputs("The client left during the handshake.\n", stderr);
        return 1;
    }
    // The client's update requests are read and dropped so its writes never stall.
    std::thread drain([client] {
        uint8_t buffer[4096];
        while (::recv(client, buffer, sizeof buffer, 0) > 0) {
        }
    });
    const bool sent = sendAll(client, stream.messages.data(), stream.messages.size());
    ::shutdown(client, SHUT_WR);
    drain.join();
    ::close(client);
    return sent ? 0 : 1;
}
