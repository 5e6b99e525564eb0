/*
 * Runs xev on a display server with its output written to a log file, then parses that log on
 * demand. Each query rereads the whole file and matches xev's multi-line event reports with a
 * regular expression.
 */
#include "XevRecorder.h"

#include "TestFiles.h"

#include <regex>

namespace testsupport {

XevRecorder::XevRecorder(const DisplayServer& server, const std::vector<std::string>& masks)
    : log_(server.directory() + "/xev.log") {
    // stdbuf -oL makes xev's output line-buffered, so the log is current whenever a test reads it.
    std::vector<std::string> argv = {"stdbuf", "-oL", "xev", "-geometry", "640x480+0+0"};
    for (const auto& mask : masks) argv.insert(argv.end(), {"-event", mask});
    process_ = BackgroundProcess(argv, log_, {"DISPLAY=" + server.displayName()});
    // The recorder is ready once xdotool finds xev's visible window, checked every 50 ms for up to
    // 10 s.
    ready_ = waitUntil([&] {
        return server.runOnDisplay("xdotool search --onlyvisible --name '^Event Tester$'").status == 0;
    }, 10s, 50ms);
}

std::string XevRecorder::text() const { return readText(log_); }

std::vector<uint32_t> XevRecorder::pressedSymbols() const {
    static const std::regex press(R"(KeyPress event[^\n]*\n[^\n]*\n[^\n]*keysym 0x([0-9a-f]+))");
    std::vector<uint32_t> symbols;
    const std::string log = text();
    for (std::sregex_iterator it(log.begin(), log.end(), press), end; it != end; ++it) {
        const auto symbol = uint32_t(std::stoul((*it)[1].str(), nullptr, 16));
        // Skips the modifier symbols that the header says are left out, so a test sees only the
        // symbols it typed.
        if ((symbol >= 0xFFE1 && symbol <= 0xFFEE) || symbol == 0xFE03 || symbol == 0xFF7E) continue;
        symbols.push_back(symbol);
    }
    return symbols;
}

std::vector<XevRecorder::ButtonEvent> XevRecorder::buttonEvents() const {
    static const std::regex event(
        R"(Button(Press|Release) event[^\n]*\n[^\n]*\((\d+),(\d+)\)[^\n]*\n\s*state 0x[0-9a-f]+, button (\d+))");
    std::vector<ButtonEvent> events;
    const std::string log = text();
    for (std::sregex_iterator it(log.begin(), log.end(), event), end; it != end; ++it) {
        // The greedy match takes the last coordinate pair on the line. With the window at +0+0,
        // window and root positions agree. Groups 1, 4, 2 and 3 fill press, button, x and y.
        events.push_back({(*it)[1] == "Press", std::stoi((*it)[4]), std::stoi((*it)[2]), std::stoi((*it)[3])});
    }
    return events;
}

}  // namespace testsupport
