#pragma once

#include "Clipboard/VNCClipboard.h"

#include <atomic>

namespace testsupport {

// A memory clipboard that counts what the engine does with it.
class CountingClipboard final : public VNCClipboard {
public:
    // Each clipboard's change counts start far from every other's, since the record of the
    // engine's own writes is shared by the whole process.
    CountingClipboard() : changeCount_(nextFirstChangeCount()) {}

    int64_t changeCount() const override { return changeCount_; }
    std::optional<std::string> text() const override {
        ++textReads;
        std::lock_guard lock(mutex_);
        return text_;
    }
    void setText(const std::string& text) override {
        ++engineWrites;
        userCopies(text);
    }

    // What the user does: copy a text, or copy something that is not text.
    void userCopies(std::optional<std::string> text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
        ++changeCount_;
    }
    std::optional<std::string> currentText() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

    mutable std::atomic<int> textReads{0};
    std::atomic<int> engineWrites{0};

private:
    static int64_t nextFirstChangeCount() {
        static std::atomic<int64_t> next{1'000'000'000'000};
        return next.fetch_add(1'000'000);
    }

    mutable std::mutex mutex_;
    std::atomic<int64_t> changeCount_;
    std::optional<std::string> text_;
};

}  // namespace testsupport
