#include "CliSession.h"
#include "CommandLine.h"
#include "Commands.h"
#include "RouteOptions.h"
#include "TerminalText.h"
#include "Transport/VNCTCPConnection.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

namespace {

// Passes everything through and keeps a copy of what the server sends once recording is on.
class RecordingTransport final : public VNCTransport {
public:
    RecordingTransport(std::shared_ptr<VNCTransport> inner, bool lossless)
        : inner_(std::move(inner)), lossless_(lossless) {}

    std::atomic<bool> recording{false};

    // Called after each whole message: the recording will end there.
    void markMessageEnd() {
        std::lock_guard lock(mutex_);
        if (recording) wholeMessages_ = bytes_.size();
    }

    std::vector<uint8_t> takeRecording() {
        std::lock_guard lock(mutex_);
        bytes_.resize(wholeMessages_);
        return std::move(bytes_);
    }

    bool isTransportReady() const override { return inner_->isTransportReady(); }
    VNCTransportState transportState() const override { return inner_->transportState(); }
    void setTransportStateHandler(StateHandler handler) override { inner_->setTransportStateHandler(std::move(handler)); }
    void startTransport(const std::shared_ptr<VNCDispatchQueue>& queue) override { inner_->startTransport(queue); }
    void cancelTransport() override { inner_->cancelTransport(); }
    size_t readTransport(size_t minimumLength, size_t maximumLength, uint8_t* buffer) override {
        const size_t count = inner_->readTransport(minimumLength, maximumLength, buffer);
        if (recording) {
            std::lock_guard lock(mutex_);
            bytes_.insert(bytes_.end(), buffer, buffer + count);
        }
        return count;
    }
    void writeTransport(std::span<const uint8_t> data) override {
        if (!lossless_ || data.size() < 4 || data[0] != 2) return inner_->writeTransport(data);
        // SetEncodings without the JPEG quality levels: a Tight server then sends no JPEG.
        std::vector<uint8_t> message(data.begin(), data.begin() + 4);
        for (size_t i = 4; i + 4 <= data.size(); i += 4) {
            const auto number = static_cast<int32_t>(uint32_t(data[i]) << 24 | uint32_t(data[i + 1]) << 16 |
                                                     uint32_t(data[i + 2]) << 8 | data[i + 3]);
            if (number >= -32 && number <= -23) continue;
            message.insert(message.end(), data.begin() + ptrdiff_t(i), data.begin() + ptrdiff_t(i + 4));
        }
        const size_t count = (message.size() - 4) / 4;
        message[2] = uint8_t(count >> 8);
        message[3] = uint8_t(count);
        inner_->writeTransport(message);
    }

private:
    std::shared_ptr<VNCTransport> inner_;
    const bool lossless_;
    std::mutex mutex_;
    std::vector<uint8_t> bytes_;
    size_t wholeMessages_ = 0;
};

void put16(std::vector<uint8_t>& d, uint16_t v) {
    d.push_back(uint8_t(v >> 8));
    d.push_back(uint8_t(v));
}

}  // namespace

// Records what a server sends after the handshake for a while, as a stream the replay server plays.
int runRecordCommand(const std::vector<std::string>& args) {
    ConnectOptions options;
    double seconds = 10;
    bool lossless = false;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (options.consume(args, i)) continue;
        if (args[i] == "--seconds") {
            seconds = std::stod(optionValue(args, i));
        } else if (args[i] == "--lossless") {
            lossless = true;
        } else if (args[i].starts_with("--")) {
            throw UsageError("Unknown option " + args[i] + ".");
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() != 2) throw UsageError("record needs a SERVER and a FILE.");
    // The replay server answers nothing: a stream holding fences or continuous updates could only be
    // replayed to a client that had asked for them, so recordings keep to the classic protocol.
    options.classic = true;
    options.server = ServerAddress::parse(positional[0]);
    if (!options.server) throw UsageError("“" + positional[0] + "” is not a server address.");

    std::shared_ptr<RecordingTransport> recorder;
    auto session = openSession(options, RouteOptions{}, [&](VNCConnection& connection) {
        connection.setTransportProvider([&](const std::string& host, uint16_t port) {
            recorder = std::make_shared<RecordingTransport>(
                std::make_shared<NWConnectionTransport>(VNCTCPConnection::create(host, port)), lossless);
            return recorder;
        });
        connection.setFramebufferUpdateHandler([&](const std::vector<VNCProtocol::RectangleHeader>&) {
            if (recorder) recorder->markMessageEnd();
        });
    });
    auto connection = session->connection();
    // The handshake ends with the framebuffer; from then on every byte is a server message.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    while (!connection->framebuffer() && !session->hasEnded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto framebuffer = connection->framebuffer();
    if (!framebuffer) {
        connection->disconnect();
        std::fprintf(stderr, "%s\n", escapedForTerminal(session->finalState().errorDescription()).c_str());
        return 1;
    }
    recorder->recording = true;
    session->waitForEnd(std::chrono::steady_clock::now() + std::chrono::milliseconds(int64_t(seconds * 1000)));
    connection->disconnect();
    // Only whole messages are kept: the last update may have been cut by the disconnect, so the
    // stream ends after the last update the engine decoded completely.
    std::vector<uint8_t> bytes = recorder->takeRecording();

    std::ofstream out(positional[1], std::ios::binary);
    out.write("QRFBSTREAM1\n", 12);
    std::vector<uint8_t> header;
    put16(header, framebuffer->size().width);
    put16(header, framebuffer->size().height);
    auto pf = framebuffer->sourcePixelFormat().encode();
    header.insert(header.end(), pf.begin(), pf.end());
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("Recorded %zu bytes of %u×%u updates to %s\n", bytes.size(), framebuffer->size().width,
                framebuffer->size().height, positional[1].c_str());
    return out ? 0 : 1;
}
