#pragma once

#include "Clipboard/VNCClipboard.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CliSession;
struct VNCConnectionSettings;

// The clipboard a tool shares with the server: text given on the command line to send, and
// optionally every text the server puts on it printed to standard output.
class CliClipboard final : public VNCClipboard {
public:
    CliClipboard(std::optional<std::string> initialText, bool printsServerText);

    int64_t changeCount() const override;
    std::optional<std::string> text() const override;
    void setText(const std::string& text) override;

    // Waits until the session has read the initial text off the clipboard, or the deadline passed.
    bool waitUntilInitialTextWasTaken(std::chrono::steady_clock::time_point deadline);

private:
    const bool printsServerText_;
    mutable std::mutex mutex_;
    mutable std::condition_variable taken_;
    int64_t changeCount_ = 1;
    std::optional<std::string> text_;
    mutable bool initialTextTaken_ = false;
};

// What a command does with a session besides looking at it: typing, clipboard, holding on.
struct SessionActions {
    std::optional<std::string> typeText;
    std::optional<std::string> clipboardText;
    bool printClipboard = false;
    std::chrono::milliseconds hold{0};

    // Consumes the option at args[i] (and its value) if it is one of ours.
    bool consume(const std::vector<std::string>& args, size_t& i);

    // Turns clipboard sharing on when needed and installs the clipboard. Call before the
    // connection is created: it keeps the clipboard installed at that moment.
    void prepare(VNCConnectionSettings& settings);
    // Types, sends the clipboard and holds on, once the first update is complete. Returns false
    // when the session ended before everything was sent or the deadline passed.
    bool perform(CliSession& session, std::chrono::steady_clock::time_point deadline);

private:
    std::shared_ptr<CliClipboard> clipboard_;
};

// Sends text as key presses: a line feed is the Return key, a tab the Tab key, anything else the
// symbols of its characters.
void typeKeys(CliSession& session, const std::string& text);
