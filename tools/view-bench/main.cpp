// The framebuffer view's speed in a real window, on streams played by quendle-replay-server.
//
// For each stream, each drawing path (OpenGL, image) and each size (scaled into a smaller window,
// actual size), one session runs from the end of the handshake to the end of the stream while the
// view shows it, and the table gives: repaints per second, the share of reported regions that were
// coalesced into another region's repaint, update-to-painted latency (median and 95th percentile),
// the processor time per repaint outside the receive thread (this process, and the X server when
// this tool started it), and the decoding rate with the view attached divided by the rate of
// `quendle-cli bench` on the same stream. Without a DISPLAY it starts its own Xvfb, where OpenGL
// is Mesa's software renderer.
//
// usage: view-bench [--stream NAME=FILE]... [--no-generated] [--runs N] [--paths opengl,image]
//                   [--sizes scaled,actual]
//        view-bench --play PORT [--path opengl|image] [--window WxH]
//   --play shows one session with a server already listening on 127.0.0.1:PORT until its stream
//   ends, then exits: for timing beside another viewer (bench/view-bench.sh).
//   QUENDLE_REPLAY_SERVER and QUENDLE_CLI name the tools; by default they are the build's own.
#include "VNCCAFramebufferView.h"

#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QProcess>
#include <QThread>
#include <QWindow>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double toSeconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// User and system time of another process, from /proc; nullopt when it cannot be read.
std::optional<double> otherProcessCpuSeconds(qint64 pid) {
    if (pid <= 0) return std::nullopt;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the command's closing parenthesis: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t start = close + 2;
    while (start < line.size()) {
        size_t end = line.find(' ', start);
        if (end == std::string::npos) end = line.size();
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (fields.size() < 13) return std::nullopt;
    return (std::stod(fields[11]) + std::stod(fields[12])) / double(sysconf(_SC_CLK_TCK));
}

QString toolPath(const char* variable, const QString& relative) {
    if (const char* value = std::getenv(variable); value && *value) return QString::fromLocal8Bit(value);
    return QCoreApplication::applicationDirPath() + "/../" + relative;
}

// Runs the event loop until `condition` holds or `milliseconds` pass; returns whether it held.
template <typename Condition>
bool spinUntil(Condition condition, int milliseconds) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!condition()) QThread::usleep(500);
    }
    return true;
}

// A replay server for one client.
class ReplayServer {
public:
    explicit ReplayServer(const QStringList& arguments) {
        process_.setProgram(toolPath("QUENDLE_REPLAY_SERVER", "replay-server/quendle-replay-server"));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        QByteArray out;
        while (process_.waitForReadyRead(120000)) {
            out += process_.readAllStandardOutput();
            if (out.contains('\n')) break;
        }
        if (out.startsWith("PORT ")) port_ = uint16_t(out.mid(5).trimmed().toUInt());
    }
    ~ReplayServer() {
        if (!process_.waitForFinished(5000)) process_.kill();
        process_.waitForFinished(1000);
    }
    uint16_t port() const { return port_; }

private:
    QProcess process_;
    uint16_t port_ = 0;
};

// The decoding rate of `quendle-cli bench` on a stream, in megapixels per second; 0 on failure.
double cliMegapixelsPerSecond(const QStringList& stream) {
    ReplayServer server(stream);
    if (!server.port()) return 0;
    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.start(toolPath("QUENDLE_CLI", "quendle-cli/quendle-cli"),
              {"bench", QStringLiteral("127.0.0.1::%1").arg(server.port())});
    if (!cli.waitForFinished(600000)) return 0;
    for (const QByteArray& line : cli.readAllStandardOutput().split('\n')) {
        if (line.startsWith("megapixels/s: ")) return line.mid(14).toDouble();
    }
    return 0;
}

enum class Path { openGL, image };
const char* pathName(Path path) { return path == Path::openGL ? "opengl" : "image"; }

struct Measurement {
    bool ok = false;
    std::string problem;
    Path shownPath = Path::image;
    double seconds = 0;     // end of the handshake to the end of the stream
    double megapixels = 0;  // rectangle area decoded
    uint64_t messages = 0;  // FramebufferUpdate messages
    uint64_t regions = 0, repaints = 0, painted = 0;
    std::vector<double> latencies;  // milliseconds, repaints that drew changes
    double drawingCpu = 0;          // this process outside the receive thread
    std::optional<double> serverCpu;  // the X server

    double repaintsPerSecond() const { return seconds > 0 ? double(painted) / seconds : 0; }
    double coalesced() const { return regions ? double(regions - std::min(regions, repaints)) / double(regions) : 0; }
    double latency(double quantile) const {
        if (latencies.empty()) return 0;
        std::vector<double> sorted = latencies;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(quantile * double(sorted.size())))];
    }
};

// The session's end of the engine: creates the view when the framebuffer exists, holding the
// handshake thread until it is on screen, and notes the end of the stream.
class BenchDelegate final : public VNCConnectionDelegate {
public:
    // On the UI thread, with the calling thread's processor time so far (that of the receive
    // thread after a resize).
    std::function<void(const std::shared_ptr<VNCFramebuffer>&, double)> showView;
    std::atomic<bool> ended{false};
    std::atomic<int64_t> endedAt{0};
    std::string endText;
    std::mutex endLock;

    void connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) override {
        if (state.status != VNCConnectionStatus::disconnected) return;
        endedAt = Clock::now().time_since_epoch().count();
        {
            std::lock_guard lock(endLock);
            endText = state.errorDescription();
        }
        ended = true;
    }
    void connectionCredentialFor(VNCConnection&, VNCAuthenticationType,
                                 std::function<void(std::shared_ptr<VNCCredential>)> completion) override {
        completion(nullptr);
    }
    void connectionDidCreateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& framebuffer) override {
        show(framebuffer, 0);
    }
    // A recorded server's first message often sets the desktop size again; as an embedder does,
    // the view is replaced, and the measurement starts over with it.
    void connectionDidResizeFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& framebuffer) override {
        show(framebuffer, threadCpuSeconds());
    }
    void connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>&, uint16_t, uint16_t,
                                        uint16_t, uint16_t) override {}
    void connectionDidUpdateCursor(VNCConnection&, const std::shared_ptr<const VNCCursor>&) override {}

private:
    // Decoding goes on once the view is on screen, so every update of the stream reaches it.
    void show(const std::shared_ptr<VNCFramebuffer>& framebuffer, double threadCpu) {
        std::promise<void> shown;
        QMetaObject::invokeMethod(qApp, [&] {
            showView(framebuffer, threadCpu);
            shown.set_value();
        }, Qt::QueuedConnection);
        shown.get_future().wait();
    }
};

struct SessionOptions {
    uint16_t port = 0;
    Path path = Path::openGL;
    std::optional<QSize> window;  // scaled into this size; none: actual size
    qint64 serverPid = 0;         // the X server, for its processor time
};

Measurement runSession(const SessionOptions& options) {
    Measurement m;
    VNCConnectionSettings settings;
    settings.hostname = "127.0.0.1";
    settings.port = options.port;
    settings.isScalingEnabled = options.window.has_value();
    // Errors only: the engine's informational lines would interleave with the table.
    const auto quiet = [](const std::string&) {};
    const auto error = [](const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); };
    auto connection = VNCConnection::create(settings, std::make_shared<VNCCustomLogger>(quiet, quiet, quiet, error));
    auto delegate = std::make_shared<BenchDelegate>();

    std::atomic<uint64_t> pixels{0}, messages{0};
    std::atomic<double> receiveCpu{0};
    connection->setFramebufferUpdateHandler([&](const std::vector<VNCProtocol::RectangleHeader>& list) {
        uint64_t area = 0;
        for (const auto& r : list) area += uint64_t(r.width) * r.height;
        pixels += area;
        ++messages;
        receiveCpu = threadCpuSeconds();
    });

    std::unique_ptr<VNCCAFramebufferView> view;
    std::vector<double> latencies;
    latencies.reserve(1 << 16);
    Clock::time_point start;
    double cpuAtStart = 0;
    std::optional<double> serverCpuAtStart;
    VNCCAFramebufferView::Statistics atStart;
    uint64_t pixelsAtStart = 0, messagesAtStart = 0;
    double receiveCpuAtStart = 0;
    delegate->showView = [&](const std::shared_ptr<VNCFramebuffer>& framebuffer, double threadCpu) {
        view.reset();
        latencies.clear();
        VNCCAFramebufferView::Options viewOptions;
        viewOptions.allowsOpenGL = options.path == Path::openGL;
        viewOptions.allowsSoftwareOpenGL = true;  // measure the OpenGL path even where Mesa draws it in software
        view = std::make_unique<VNCCAFramebufferView>(framebuffer, connection, delegate, nullptr, viewOptions);
        view->setWindowTitle("view-bench");
        view->resize(options.window.value_or(view->sizeHint()));
        view->move(0, 0);
        view->show();
        spinUntil([&] { return view->windowHandle() && view->windowHandle()->isExposed() && view->statistics().painted > 0; },
                  10000);
        QObject::connect(view.get(), &VNCCAFramebufferView::framePainted, [&](std::chrono::nanoseconds latency) {
            if (latency.count() > 0) latencies.push_back(double(latency.count()) / 1e6);
        });
        atStart = view->statistics();
        pixelsAtStart = pixels.load();
        messagesAtStart = messages.load();
        receiveCpuAtStart = threadCpu;
        cpuAtStart = processCpuSeconds();
        serverCpuAtStart = otherProcessCpuSeconds(options.serverPid);
        start = Clock::now();
    };
    connection->setDelegate(delegate);
    connection->connect();

    if (!spinUntil([&] { return delegate->ended.load(); }, 600000)) {
        m.problem = "the stream did not end within ten minutes";
        connection->disconnect();
        return m;
    }
    const auto end = Clock::time_point(Clock::duration(delegate->endedAt.load()));
    if (!view) {
        m.problem = "no framebuffer: " + delegate->endText;
        return m;
    }
    const auto atEnd = view->statistics();
    const double cpuAtEnd = processCpuSeconds();
    const auto serverCpuAtEnd = otherProcessCpuSeconds(options.serverPid);
    // The last changes are still drawn; their latencies count, the rate counts the stream's time.
    spinUntil([&] {
        const auto s = view->statistics();
        return s.painted - atStart.painted >= s.repaints - atStart.repaints;
    }, 2000);
    const auto settled = view->statistics();

    m.ok = connection->endedBetweenMessages();
    if (!m.ok) m.problem = "the stream ended inside a message: " + delegate->endText;
    m.shownPath = view->drawingPath() == VNCCAFramebufferView::DrawingPath::openGL ? Path::openGL : Path::image;
    m.seconds = std::chrono::duration<double>(end - start).count();
    m.megapixels = double(pixels.load() - pixelsAtStart) / 1e6;
    m.messages = messages.load() - messagesAtStart;
    m.regions = settled.updates - atStart.updates;
    m.repaints = settled.repaints - atStart.repaints;
    m.painted = atEnd.painted - atStart.painted;
    m.latencies = std::move(latencies);
    m.drawingCpu = cpuAtEnd - cpuAtStart - (receiveCpu.load() - receiveCpuAtStart);
    if (serverCpuAtStart && serverCpuAtEnd) m.serverCpu = *serverCpuAtEnd - *serverCpuAtStart;
    view.reset();
    connection->disconnect();
    return m;
}

// An Xvfb of our own when there is no display to show the windows on.
class OwnDisplay {
public:
    OwnDisplay() {
        if (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) return;
        for (int n = 90; n < 200; ++n) {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            if (access(socket.c_str(), F_OK) == 0 || access(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), F_OK) == 0)
                continue;
            pid_ = fork();
            if (pid_ == 0) {
                const std::string display = ":" + std::to_string(n);
                execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "3840x2160x24", "-nolisten", "tcp", nullptr);
                _exit(127);
            }
            for (int i = 0; i < 100 && access(socket.c_str(), F_OK) != 0; ++i) usleep(100000);
            setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
            return;
        }
    }
    ~OwnDisplay() {
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    qint64 pid() const { return pid_; }

private:
    pid_t pid_ = 0;
};

std::string openGLRenderer() {
    QOpenGLContext context;
    QOffscreenSurface surface;
    if (!context.create()) return "none";
    surface.setFormat(context.format());
    surface.create();
    if (!context.makeCurrent(&surface)) return "none";
    const auto* renderer = reinterpret_cast<const char*>(context.functions()->glGetString(GL_RENDERER));
    std::string text = renderer ? renderer : "unknown";
    context.doneCurrent();
    return text;
}

struct Stream {
    std::string name;
    QStringList replayArguments;
    QSize size;
};

// A recorded stream's screen size, from its header ("QRFBSTREAM1\n", width, height, …).
QSize recordedSize(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    unsigned char header[16] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "QRFBSTREAM1\n", 12) != 0)
        return {};
    return QSize(header[12] << 8 | header[13], header[14] << 8 | header[15]);
}

int usage() {
    std::fputs("usage: view-bench [--stream NAME=FILE]... [--no-generated] [--runs N] [--paths opengl,image]\n"
               "                  [--sizes scaled,actual]\n"
               "       view-bench --play PORT [--path opengl|image] [--window WxH]\n",
               stderr);
    return 2;
}

QSize parseSize(const QString& text) {
    const auto parts = text.split('x');
    return parts.size() == 2 ? QSize(parts[0].toInt(), parts[1].toInt()) : QSize();
}

// The window a stream is scaled into: 1920×1080 for a larger screen, two thirds of a smaller one.
QSize scaledWindowFor(QSize stream) {
    const QSize bound = stream.width() > 1920 ? QSize(1920, 1080) : stream * 2 / 3;
    return stream.scaled(bound, Qt::KeepAspectRatio);
}

std::string sizeText(QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); }

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    OwnDisplay display;
    QApplication application(argc, argv);
    const QStringList args = application.arguments().mid(1);

    std::vector<Stream> streams;
    bool generated = true;
    int runs = 2;
    std::vector<Path> paths = {Path::openGL, Path::image};
    std::vector<bool> scaledSizes = {true, false};
    std::optional<uint16_t> playPort;
    Path playPath = Path::openGL;
    std::optional<QSize> playWindow;
    for (int i = 0; i < args.size(); ++i) {
        const QString& arg = args[i];
        const auto value = [&]() -> QString { return i + 1 < args.size() ? args[++i] : QString(); };
        if (arg == "--stream") {
            const QString argument = value();
            const qsizetype equals = argument.indexOf('=');
            if (equals <= 0) return usage();
            streams.push_back({argument.left(equals).toStdString(), {"--file", argument.mid(equals + 1)},
                               recordedSize(argument.mid(equals + 1))});
        } else if (arg == "--no-generated") {
            generated = false;
        } else if (arg == "--runs") {
            runs = std::max(1, value().toInt());
        } else if (arg == "--paths") {
            paths.clear();
            for (const QString& p : value().split(',')) paths.push_back(p == "image" ? Path::image : Path::openGL);
        } else if (arg == "--sizes") {
            scaledSizes.clear();
            for (const QString& s : value().split(',')) scaledSizes.push_back(s == "scaled");
        } else if (arg == "--play") {
            playPort = uint16_t(value().toUInt());
        } else if (arg == "--path") {
            playPath = value() == "image" ? Path::image : Path::openGL;
        } else if (arg == "--window") {
            playWindow = parseSize(value());
        } else {
            return usage();
        }
    }

    if (playPort) {
        const Measurement m = runSession({*playPort, playPath, playWindow, 0});
        if (!m.ok) {
            std::fprintf(stderr, "view-bench: %s\n", m.problem.c_str());
            return 1;
        }
        std::printf("path: %s\nseconds: %.3f\nmegapixels/s: %.1f\nrepaints/s: %.1f\n", pathName(m.shownPath), m.seconds,
                    m.megapixels / m.seconds, m.repaintsPerSecond());
        return 0;
    }

    if (generated) {
        // A changing screen at 1920×1080 and 3840×2160: whole frames of Raw that differ from the
        // last, and scrolling (the screen copied up, new rows in Raw), the commonest large change.
        const auto add = [&](const char* encoding, QSize size, int frames) {
            streams.push_back({std::string(encoding) + " " + sizeText(size),
                               {"--generate", encoding, "--size", QString::fromStdString(sizeText(size)), "--frames",
                                QString::number(frames)},
                               size});
        };
        add("raw", {1920, 1080}, 160);
        add("copyrect", {1920, 1080}, 1500);
        add("raw", {3840, 2160}, 40);
        add("copyrect", {3840, 2160}, 600);
    }
    if (streams.empty()) return usage();

    std::printf("display %s; OpenGL renderer: %s\n", std::getenv("DISPLAY"), openGLRenderer().c_str());
    std::printf("cpu/rep: this process's processor time per repaint, outside the receive thread; Xcpu/rep: the X\n"
                "server's, when this tool started it. decode: megapixels/s with the view ÷ quendle-cli bench's.\n");
    const char* format = "%-20s %-6s %-9s %9s %9s %7s %7s %8s %8s %7s %7s %6s\n";
    std::printf(format, "stream", "path", "window", "repaint/s", "coalesced", "p50 ms", "p95 ms", "cpu/rep", "Xcpu/rep",
                "MP/s", "cli", "decode");
    std::fflush(stdout);
    for (const Stream& stream : streams) {
        if (!stream.size.isValid()) {
            std::fprintf(stderr, "%s: not a recorded stream\n", stream.name.c_str());
            continue;
        }
        double cliRate = 0;
        for (int run = 0; run < std::max(runs, 3); ++run)
            cliRate = std::max(cliRate, cliMegapixelsPerSecond(stream.replayArguments));
        for (const Path path : paths) {
            for (const bool scaled : scaledSizes) {
                const QSize window = scaled ? scaledWindowFor(stream.size) : stream.size;
                std::optional<Measurement> best;
                for (int run = 0; run < runs; ++run) {
                    ReplayServer server(stream.replayArguments);
                    if (!server.port()) break;
                    Measurement m = runSession({server.port(), path, scaled ? std::optional(window) : std::nullopt,
                                                display.pid()});
                    if (!m.ok) {
                        std::fprintf(stderr, "%s: %s\n", stream.name.c_str(), m.problem.c_str());
                        continue;
                    }
                    // The least disturbed run: the machine is shared.
                    if (!best || m.seconds < best->seconds) best = std::move(m);
                }
                if (!best) {
                    std::printf("%-20s %-6s %-9s failed\n", stream.name.c_str(), pathName(path), sizeText(window).c_str());
                    continue;
                }
                const Measurement& m = *best;
                const double rate = m.megapixels / m.seconds;
                const auto perRepaint = [&](double cpu) {
                    char text[32];
                    std::snprintf(text, sizeof text, "%.2f", m.painted ? cpu * 1000 / double(m.painted) : 0.0);
                    return std::string(text);
                };
                char coalesced[16];
                std::snprintf(coalesced, sizeof coalesced, "%.1f%%", m.coalesced() * 100);
                char p50[16], p95[16], mps[16], cli[16], ratio[16], repaints[16];
                std::snprintf(repaints, sizeof repaints, "%.1f", m.repaintsPerSecond());
                std::snprintf(p50, sizeof p50, "%.1f", m.latency(0.5));
                std::snprintf(p95, sizeof p95, "%.1f", m.latency(0.95));
                std::snprintf(mps, sizeof mps, "%.0f", rate);
                std::snprintf(cli, sizeof cli, "%.0f", cliRate);
                std::snprintf(ratio, sizeof ratio, "%.2f", cliRate > 0 ? rate / cliRate : 0.0);
                // A path that could not be used is shown as the one that drew.
                const std::string pathText = pathName(m.shownPath) + std::string(m.shownPath == path ? "" : "!");
                std::printf(format, stream.name.c_str(), pathText.c_str(), scaled ? sizeText(window).c_str() : "actual",
                            repaints, coalesced, p50, p95, perRepaint(m.drawingCpu).c_str(),
                            m.serverCpu ? perRepaint(*m.serverCpu).c_str() : "n/a", mps, cli, ratio);
                std::fflush(stdout);
            }
        }
    }
    return 0;
}
