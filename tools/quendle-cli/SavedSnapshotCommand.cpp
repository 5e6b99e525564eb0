// snapshot --saved: runs one of the application's saved connections through the application's own
// session model (route, keyring, host-key pins, failure texts) and saves the first complete screen.

#include "CliSession.h"
#include "CommandLine.h"
#include "Commands.h"
#include "ConnectionStore.h"
#include "MainThread.h"
#include "PngWriter.h"
#include "RouteOptions.h"
#include "SessionModel.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

struct SavedSnapshotOptions {
    std::string saved;  // a name or an id
    std::string path;
    std::chrono::seconds timeout{30};
    std::optional<std::string> trustHostKey;
};

SavedSnapshotOptions parse(const std::vector<std::string>& args) {
    SavedSnapshotOptions options;
    std::optional<std::string> saved;
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--saved") {
            saved = optionValue(args, i);
        } else if (args[i] == "--timeout") {
            const std::string& text = optionValue(args, i);
            unsigned seconds = 0;
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
            if (error != std::errc() || end != text.data() + text.size() || seconds == 0) {
                throw UsageError("--timeout takes a number of seconds.");
            }
            options.timeout = std::chrono::seconds(seconds);
        } else if (args[i] == "--trust-host-key") {
            options.trustHostKey = optionValue(args, i);
            if (options.trustHostKey != "once" && options.trustHostKey != "remember") {
                throw UsageError("--trust-host-key takes once or remember.");
            }
        } else if (args[i].starts_with("--")) {
            throw UsageError("snapshot --saved takes only --timeout and --trust-host-key; " + args[i] +
                             " belongs to the saved connection.");
        } else {
            positional.push_back(args[i]);
        }
    }
    if (!saved || positional.size() != 1) throw UsageError("snapshot --saved needs a NAME-OR-ID and a FILE.png.");
    options.saved = *saved;
    options.path = positional.front();
    return options;
}

std::optional<std::string> fromEnvironment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

// Which pixels of the framebuffer frame rectangles have drawn since it started watching; fed on the
// engine's receive thread.
class Coverage {
public:
    void reset(uint16_t width, uint16_t height) {
        std::lock_guard lock(mutex_);
        width_ = width;
        height_ = height;
        drawn_.assign(size_t(width) * height, 0);
        missing_ = drawn_.size();
    }
    // Returns whether every pixel has been drawn.
    bool add(const std::vector<VNCProtocol::RectangleHeader>& rectangles) {
        std::lock_guard lock(mutex_);
        for (const auto& rectangle : rectangles) {
            if (rectangle.encodingType < 0) continue;  // pseudo-encodings draw nothing
            const size_t right = std::min<size_t>(size_t(rectangle.x) + rectangle.width, width_);
            const size_t bottom = std::min<size_t>(size_t(rectangle.y) + rectangle.height, height_);
            for (size_t row = rectangle.y; row < bottom && rectangle.x < right; ++row) {
                uint8_t* line = drawn_.data() + row * width_;
                missing_ -= size_t(std::count(line + rectangle.x, line + right, uint8_t(0)));
                std::fill(line + rectangle.x, line + right, uint8_t(1));
            }
        }
        return missing_ == 0 && !drawn_.empty();
    }

private:
    std::mutex mutex_;
    size_t width_ = 0, height_ = 0;
    std::vector<uint8_t> drawn_;
    size_t missing_ = 0;
};

// Runs the saved connection and answers its prompts on the terminal; quits the event loop with the
// exit status.
class SavedSnapshot : public QObject {
public:
    SavedSnapshot(SavedSnapshotOptions options, ConnectionStore& store) : options_(std::move(options)), store_(store) {}

    void begin() {
        const StoredConnection* found = nullptr;
        if (const auto id = UUID::fromString(options_.saved)) found = store_.connection(*id);
        if (!found) {
            for (const auto& connection : store_.connections()) {
                if (connection.name != options_.saved) continue;
                if (found) return finish(1, "Several saved connections are named “" + options_.saved +
                                                "”; give the id of one (quendle-cli list shows them).");
                found = &connection;
            }
        }
        if (!found) {
            std::string text = "No saved connection is named “" + options_.saved + "” or has it as its id.";
            if (!store_.problem().isEmpty()) text += "\n" + store_.problem().toStdString();
            return finish(1, text);
        }
        session_ = std::make_unique<SessionModel>(*found, &store_);
        connect(session_.get(), &SessionModel::phaseChanged, this, &SavedSnapshot::phaseChanged);
        connect(session_.get(), &SessionModel::credentialRequestChanged, this, &SavedSnapshot::signIn);
        connect(session_.get(), &SessionModel::hostKeyRequestChanged, this, &SavedSnapshot::askAboutKey);
        QTimer::singleShot(int(std::chrono::milliseconds(options_.timeout).count()), this, [this] {
            finish(1, "Timed out after " + std::to_string(options_.timeout.count()) +
                          " seconds waiting for the server’s screen.");
        });
        session_->start();
    }

    // The model ends the session when it goes; the store finishes its keyring writes when it goes.
    void end() { session_.reset(); }

private:
    void phaseChanged() {
        const SessionPhase& phase = session_->phase();
        switch (phase.kind) {
        case SessionPhase::Kind::listening:
            std::fprintf(stderr, "Waiting for a server to call in on port %u…\n", phase.port);
            break;
        case SessionPhase::Kind::connected: watchForTheScreen(); break;
        case SessionPhase::Kind::failed: finish(1, phase.message); break;
        case SessionPhase::Kind::ended: finish(1, "The session ended before the server’s screen arrived."); break;
        default: break;
        }
    }

    // Asks the server for its whole screen and saves it once frame rectangles have covered it.
    void watchForTheScreen() {
        const auto connection = session_->live().current();
        const auto framebuffer = connection ? connection->framebuffer() : nullptr;
        if (!framebuffer) return;
        const auto size = framebuffer->size();
        auto coverage = std::make_shared<Coverage>();
        coverage->reset(size.width, size.height);
        const QPointer<SavedSnapshot> self(this);
        connection->setFramebufferUpdateHandler([coverage, self](const std::vector<VNCProtocol::RectangleHeader>& rects) {
            if (coverage->add(rects)) MainThread::post([self] {
                if (self) self->save();
            });
        });
        connection->enqueueMessage(VNCProtocol::framebufferUpdateRequest(false, 0, 0, size.width, size.height));
    }

    void save() {
        const auto connection = session_->live().current();
        if (done_ || !connection || !connection->framebuffer()) return;
        const auto framebuffer = connection->framebuffer();
        const auto pixels = framebuffer->copyPixels();
        const auto size = framebuffer->size();
        writePNG(options_.path, pixels->data(), size.width, size.height);
        const auto name = connection->desktopName().value_or("");
        std::printf("Saved a %u×%u snapshot of “%s” to %s\n", size.width, size.height, name.c_str(),
                    options_.path.c_str());
        finish(0, {});
    }

    // The answers come from the environment or the terminal, read on a thread of their own so that
    // the session goes on meanwhile.
    void signIn() {
        const auto& request = session_->credentialRequest();
        if (!request) return;
        const bool needsUsername = request->needsUsername;
        const UUID id = request->id;
        const QPointer<SavedSnapshot> self(this);
        MainThread::runInBackground([self, id, needsUsername] {
            std::optional<std::string> username;
            if (needsUsername) {
                username = fromEnvironment("QUENDLE_USERNAME");
                if (!username) username = promptOnTerminal("User name: ", true);
            }
            std::optional<std::string> password = fromEnvironment("QUENDLE_PASSWORD");
            if (!password) password = promptOnTerminal("Password: ", false);
            const bool answered = password && (!needsUsername || username);
            MainThread::post([self, id, answered, password, username] {
                if (!self || !self->session_) return;
                const auto& current = self->session_->credentialRequest();
                if (!current || current->id != id) return;
                if (!answered) {
                    std::fprintf(stderr, "The server asks for a password: set QUENDLE_PASSWORD or run on a terminal.\n");
                    return self->session_->cancelSignIn();
                }
                self->session_->submit(*password, username.value_or(""));
            });
        });
    }

    void askAboutKey() {
        const auto& request = session_->hostKeyRequest();
        if (!request) return;
        const HostKeyRequest asked = *request;
        const QPointer<SavedSnapshot> self(this);
        MainThread::runInBackground([self, asked, standing = options_.trustHostKey] {
            const SSHTrustDecision decision = askAboutHostKey(asked.host, asked.port, asked.algorithm, asked.fingerprint,
                                                              asked.previouslyPinned.has_value(), standing);
            MainThread::post([self, id = asked.id, decision] {
                if (!self || !self->session_) return;
                const auto& current = self->session_->hostKeyRequest();
                if (current && current->id == id) self->session_->answerHostKey(decision);
            });
        });
    }

    void finish(int status, const std::string& text) {
        if (done_) return;
        done_ = true;
        if (!text.empty()) std::fprintf(stderr, "%s\n", text.c_str());
        if (session_) session_->disconnect();
        QCoreApplication::exit(status);
    }

    const SavedSnapshotOptions options_;
    ConnectionStore& store_;
    std::unique_ptr<SessionModel> session_;
    bool done_ = false;
};

}  // namespace

int runSavedSnapshotCommand(const std::vector<std::string>& args) {
    SavedSnapshotOptions options = parse(args);
    int argc = 1;
    char name[] = "quendle-cli";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    ConnectionStore store;
    SavedSnapshot snapshot(std::move(options), store);
    if (store.isLoaded()) {
        QTimer::singleShot(0, &snapshot, [&snapshot] { snapshot.begin(); });
    } else {
        QObject::connect(&store, &ConnectionStore::loadedChanged, &snapshot, [&snapshot] { snapshot.begin(); });
    }
    const int status = QCoreApplication::exec();
    snapshot.end();
    // Threads still reading the terminal or resolving a route hold nothing of ours; give those that
    // are finishing a moment.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (MainThread::activeBackgroundThreads() > 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return status;
}
