#include "SessionActions.h"

#include "CliSession.h"
#include "CommandLine.h"

#include <charconv>
#include <cmath>
#include <cstdio>

CliClipboard::CliClipboard(std::optional<std::string> initialText, bool printsServerText)
    : printsServerText_(printsServerText), text_(std::move(initialText)) {}

int64_t CliClipboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::optional<std::string> CliClipboard::text() const {
    std::optional<std::string> text;
    {
        std::lock_guard lock(mutex_);
        if (changeCount_ == 1) initialTextTaken_ = true;
        text = text_;
    }
    taken_.notify_all();
    return text;
}

void CliClipboard::setText(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        text_ = text;
        ++changeCount_;
    }
    if (printsServerText_) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
}

bool CliClipboard::waitUntilInitialTextWasTaken(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return taken_.wait_until(lock, deadline, [&] { return initialTextTaken_; });
}

bool SessionActions::consume(const std::vector<std::string>& args, size_t& i) {
    const std::string& arg = args[i];
    if (arg == "--type") {
        typeText = optionValue(args, i);
    } else if (arg == "--send-clipboard") {
        clipboardText = optionValue(args, i);
    } else if (arg == "--print-clipboard") {
        printClipboard = true;
    } else if (arg == "--hold") {
        const std::string& value = optionValue(args, i);
        double seconds = -1;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        if (error != std::errc() || end != value.data() + value.size() || !(seconds >= 0) || seconds > 86400) {
            throw UsageError("The hold time must be a number of seconds from 0 to 86400.");
        }
        hold = std::chrono::milliseconds(std::llround(seconds * 1000));
    } else {
        return false;
    }
    return true;
}

void SessionActions::prepare(VNCConnectionSettings& settings) {
    if (!clipboardText && !printClipboard) return;
    settings.isClipboardRedirectionEnabled = true;
    clipboard_ = std::make_shared<CliClipboard>(clipboardText, printClipboard);
    VNCClipboard::setGeneral(clipboard_);
}

void typeKeys(CliSession& session, const std::string& text) {
    auto& connection = *session.connection();
    auto press = [&](VNCKeyCode key) {
        connection.keyDown(key);
        connection.keyUp(key);
    };
    size_t start = 0;
    while (start <= text.size()) {
        const size_t stop = std::min(text.find_first_of("\n\t", start), text.size());
        for (auto key : VNCKeyCode::keyCodesFrom(std::string_view(text).substr(start, stop - start))) press(key);
        if (stop == text.size()) break;
        press(text[stop] == '\n' ? VNCKeyCode::return_ : VNCKeyCode::tab);
        start = stop + 1;
    }
}

bool SessionActions::perform(CliSession& session, std::chrono::steady_clock::time_point deadline) {
    auto& connection = *session.connection();
    if (typeText) typeKeys(session, *typeText);
    // The clipboard is read at the session's first clipboard check, half a second in.
    if (clipboardText && !clipboard_->waitUntilInitialTextWasTaken(deadline)) return false;
    if (!connection.waitForSendQueueToDrain(deadline)) return false;
    if (hold.count() > 0) session.waitForEnd(std::chrono::steady_clock::now() + hold);
    return !session.hasEnded();
}
