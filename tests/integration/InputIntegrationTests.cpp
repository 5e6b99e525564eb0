// Keyboard, pointer and clipboard against a real TigerVNC Xvnc: what the engine sends is checked
// with X programs on the server's display (xev records events, xclip and xdotool read state).
#include "Clipboard/VNCClipboard.h"
#include "Connection/VNCConnection.h"
#include "Logging/VNCLogger.h"
#include "support/RecordingDelegate.h"
#include "support/TestFiles.h"
#include "support/XevRecorder.h"
#include "support/XvncServer.h"

#include <gtest/gtest.h>


using namespace testsupport;
using namespace std::chrono_literals;

namespace {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
    return waitUntil(condition, limit, 50ms);
}

void appendUTF8(std::string& text, uint32_t c) {
    if (c < 0x80) {
        text += char(c);
    } else if (c < 0x800) {
        text += char(0xC0 | c >> 6);
        text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        text += char(0xE0 | c >> 12);
        text += char(0x80 | (c >> 6 & 0x3F));
        text += char(0x80 | (c & 0x3F));
    } else {
        text += char(0xF0 | c >> 18);
        text += char(0x80 | (c >> 12 & 0x3F));
        text += char(0x80 | (c >> 6 & 0x3F));
        text += char(0x80 | (c & 0x3F));
    }
}

// The text the key presses xev saw spell: printable symbols as characters, Return as a line feed.
std::string typedText(const XevRecorder& xev) {
    std::string typed;
    for (const uint32_t keysym : xev.pressedSymbols()) {
        if (keysym == 0xFF0D) {
            typed += '\n';
        } else if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF) || keysym == 0x20AC) {
            appendUTF8(typed, keysym);
        } else if (keysym >= 0x01000100 && keysym <= 0x0110FFFF) {
            appendUTF8(typed, keysym - 0x01000000);
        } else {
            typed += "<" + std::to_string(keysym) + ">";
        }
    }
    return typed;
}

// An engine connection to the server, with raw pixels so that no other decoder is needed.
struct EngineSession {
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<VNCConnection> connection;

    EngineSession(const XvncServer& server, bool sharesClipboard = false, bool sendsScanCodes = false) {
        VNCConnectionSettings settings;
        settings.hostname = "127.0.0.1";
        settings.port = server.port();
        settings.frameEncodings = {VNCFrameEncodingType::raw};
        settings.isClipboardRedirectionEnabled = sharesClipboard;
        settings.isExtendedKeyEventEnabled = sendsScanCodes;
        connection = VNCConnection::create(settings, std::make_shared<VNCNSLogLogger>());
        connection->setDelegate(delegate);
        connection->connect();
    }
    ~EngineSession() { connection->disconnect(); }

    bool connected() {
        return delegate->waitFor([](RecordingDelegate& d) { return d.reached(VNCConnectionStatus::connected); });
    }

    void type(const std::string& text) {
        for (auto key : VNCKeyCode::keyCodesFrom(text)) {
            connection->keyDown(key);
            connection->keyUp(key);
        }
    }
    void press(VNCKeyCode key) {
        connection->keyDown(key);
        connection->keyUp(key);
    }
};

// The clipboard the engine shares: installed before a connection is created, removed after.
struct InstalledClipboard {
    std::mutex mutex;
    std::vector<std::string> written;
    std::shared_ptr<VNCMemoryClipboard> clipboard;

    explicit InstalledClipboard(std::optional<std::string> initialText) {
        clipboard = std::make_shared<VNCMemoryClipboard>([this](const std::string& text) {
            std::lock_guard lock(mutex);
            written.push_back(text);
        });
        if (initialText) clipboard->setText(*initialText);
        std::lock_guard lock(mutex);
        written.clear();
        VNCClipboard::setGeneral(clipboard);
    }
    ~InstalledClipboard() { VNCClipboard::setGeneral(nullptr); }

    std::vector<std::string> writes() {
        std::lock_guard lock(mutex);
        return written;
    }
};

// Xvnc puts a symbol missing from its keymap on a spare key when it is typed, one at a time, and
// a program that loaded the keymap earlier (xev here) may look that key up in its old copy and
// see no symbol. A layout that holds every character typed avoids the spare key.
void useLayoutWithAccents(const XvncServer& server) {
    ASSERT_EQ(server.runOnDisplay("setxkbmap -layout us -variant altgr-intl").status, 0);
}

// xterm in a UTF-8 locale with `cat` writing each character it reads to a file: the text as a
// program on the server receives it, whatever key symbols carried it.
class TerminalReader {
public:
    explicit TerminalReader(const XvncServer& server) : path_(server.directory() + "/typed.txt") {
        const std::string command = "stty -icanon -echo; exec cat > " + shellQuote(path_);
        process_ = BackgroundProcess({"xterm", "-u8", "-geometry", "80x24+0+0", "-e", "sh", "-c", command},
                                     server.directory() + "/xterm.log",
                                     {"DISPLAY=" + server.displayName(), "LC_ALL=C.UTF-8"});
        ready_ = eventually([&] {
            return server.runOnDisplay("xdotool search --onlyvisible --class '^xterm$'").status == 0;
        });
    }
    bool isReady() const { return ready_; }
    std::string text() const { return readText(path_); }

private:
    std::string path_;
    BackgroundProcess process_;
    bool ready_ = false;
};

// Xvnc puts each symbol missing from its keymap on a key without symbols, and its default keymap
// leaves only about twenty. Clearing the multimedia keys leaves room for every character typed.
void freeSpareKeys(const XvncServer& server) {
    std::string command = "xmodmap";
    for (int keycode = 150; keycode <= 254; ++keycode) command += " -e 'keycode " + std::to_string(keycode) + " ='";
    ASSERT_EQ(server.runOnDisplay(command).status, 0);
}

const std::string printableASCII = "Hello, World 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

}  // namespace

TEST(XvncInput, TypedTextArrivesExactly) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    useLayoutWithAccents(server);
    XevRecorder xev(server, {"keyboard"});
    ASSERT_TRUE(xev.isReady()) << xev.text();

    EngineSession session(server);
    ASSERT_TRUE(session.connected());
    session.connection->mouseMove(320, 240);  // over xev's window, which then gets the keys
    session.type(printableASCII + " café € ñü ß");
    session.press(VNCKeyCode::return_);
    const std::string expected = printableASCII + " café € ñü ß\n";
    EXPECT_TRUE(eventually([&] { return typedText(xev) == expected; })) << typedText(xev);
    EXPECT_EQ(typedText(xev), expected);
}

TEST(XvncInput, TextBeyondLatin1ArrivesInAProgram) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    freeSpareKeys(server);
    TerminalReader terminal(server);
    ASSERT_TRUE(terminal.isReady());

    EngineSession session(server);
    ASSERT_TRUE(session.connected());
    session.connection->mouseMove(100, 100);  // over the terminal, which then gets the keys
    const std::vector<std::string> lines = {
        "Zażółć gęślą jaźń ŁŚŻ",                              // Polish: legacy Latin-2 symbols
        "Съешь же ещё этих мягких булок, Ёж",                 // Cyrillic
        "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία ΑΩ",               // Greek, with accented letters
        "中文字 日本語 한국어 € ‘→’ …",                       // CJK and symbols: Unicode and legacy symbols
    };
    std::string expected;
    for (const auto& line : lines) {
        session.type(line);
        session.press(VNCKeyCode::return_);
        expected += line + "\n";
    }
    EXPECT_TRUE(eventually([&] { return terminal.text() == expected; })) << terminal.text();
    EXPECT_EQ(terminal.text(), expected);
    EXPECT_EQ(server.logText().find("Failure adding new keysym"), std::string::npos) << server.logText();
}

TEST(XvncInput, ScanCodesTypeWhatTheServersLayoutPutsOnTheKey) {
    // Xvnc goes by the key only when told to; by default it looks the symbol up in its own layout.
    XvncServer server({.extraArguments = {"-RawKeyboard=1"}});
    ASSERT_TRUE(server.isReady()) << server.logText();
    ASSERT_EQ(server.runOnDisplay("setxkbmap -layout de").status, 0);
    XevRecorder xev(server, {"keyboard"});
    ASSERT_TRUE(xev.isReady()) << xev.text();

    EngineSession session(server, false, true);
    ASSERT_TRUE(session.connected());
    // The server confirms the extension within its first update.
    ASSERT_TRUE(session.delegate->waitFor([](RecordingDelegate& d) { return !d.updates.empty(); }));
    session.connection->mouseMove(320, 240);
    // The keys a US layout labels Y, Z and Return, with the symbols that layout gives them: the
    // German layout on the server swaps Y and Z, and the server goes by the key.
    const std::pair<char, uint32_t> keys[] = {{'y', 0x15}, {'z', 0x2C}};
    for (const auto& [symbol, scanCode] : keys) {
        session.connection->keyDown(VNCKeyCode::asciiCharacter(symbol), scanCode);
        session.connection->keyUp(VNCKeyCode::asciiCharacter(symbol), scanCode);
    }
    session.connection->keyDown(VNCKeyCode::return_, 0x1C);
    session.connection->keyUp(VNCKeyCode::return_, 0x1C);
    EXPECT_TRUE(eventually([&] { return typedText(xev) == "zy\n"; })) << typedText(xev);
}

TEST(XvncInput, PointerMovesClicksAndScrolls) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    XevRecorder xev(server, {"button"});
    ASSERT_TRUE(xev.isReady()) << xev.text();

    EngineSession session(server);
    ASSERT_TRUE(session.connected());
    auto& c = *session.connection;
    c.mouseMove(321, 123);
    EXPECT_TRUE(eventually([&] {
        return server.runOnDisplay("xdotool getmouselocation").output.starts_with("x:321 y:123 ");
    })) << server.runOnDisplay("xdotool getmouselocation").output;

    c.mouseMove(50, 60);
    for (auto button : {VNCMouseButton::left, VNCMouseButton::right, VNCMouseButton::middle}) {
        c.mouseButtonDown(button, 50, 60);
        c.mouseButtonUp(button, 50, 60);
    }
    for (auto wheel : {VNCMouseWheel::up, VNCMouseWheel::down, VNCMouseWheel::left, VNCMouseWheel::right})
        c.mouseWheel(wheel, 50, 60, 1);
    std::vector<XevRecorder::ButtonEvent> expected;
    for (int button : {1, 3, 2, 4, 5, 6, 7}) {
        expected.push_back({true, button, 50, 60});
        expected.push_back({false, button, 50, 60});
    }
    EXPECT_TRUE(eventually([&] { return xev.buttonEvents().size() >= expected.size(); })) << xev.text();
    EXPECT_EQ(xev.buttonEvents(), expected);
}

TEST(XvncClipboard, TextTravelsBothWays) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    InstalledClipboard local("to the server: Grüße — “quoted”…\nline 2");
    EngineSession session(server, true);
    ASSERT_TRUE(session.connected());

    // The local text goes out at the first clipboard check; Xvnc stores it as UTF-8 with line feeds.
    const std::string onServer = "to the server: Grüße - \"quoted\"...\nline 2";
    EXPECT_TRUE(eventually([&] { return server.runOnDisplay("xclip -o -selection clipboard").output == onServer; }))
        << server.runOnDisplay("xclip -o -selection clipboard").output;

    auto owner = server.ownClipboard("from the server: ü\nline 2");
    EXPECT_TRUE(eventually([&] { return !local.writes().empty(); }));
    EXPECT_EQ(local.writes(), std::vector<std::string>{"from the server: ü\nline 2"});
    EXPECT_EQ(local.clipboard->text(), "from the server: ü\nline 2");
}

TEST(XvncCommandLine, TypesSendsAndPrintsTheClipboard) {
    XvncServer server({});
    ASSERT_TRUE(server.isReady()) << server.logText();
    useLayoutWithAccents(server);
    XevRecorder xev(server, {"keyboard"});
    ASSERT_TRUE(xev.isReady()) << xev.text();

    const std::string output = server.directory() + "/cli.out";
    BackgroundProcess cli({QUENDLE_CLI, "snapshot", "--timeout", "20", "--encodings", "raw", "--type",
                           "typed by the tool: é\tx\n", "--send-clipboard", "sent by the tool", "--print-clipboard",
                           "--hold", "8", "127.0.0.1::" + std::to_string(server.port()),
                           server.directory() + "/cli.png"},
                          output);
    EXPECT_TRUE(eventually([&] {
        return server.runOnDisplay("xclip -o -selection clipboard").output == "sent by the tool";
    }));
    // xev reports the Tab key's symbol, which spells nothing here.
    EXPECT_TRUE(eventually([&] { return typedText(xev) == "typed by the tool: é<65289>x\n"; })) << typedText(xev);

    auto owner = server.ownClipboard("for the tool");
    EXPECT_TRUE(eventually([&] { return !cli.isRunning(); }, 20s));
    const std::string printed = readText(output);
    EXPECT_NE(printed.find("for the tool\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Saved a 640×480 snapshot"), std::string::npos) << printed;
}
