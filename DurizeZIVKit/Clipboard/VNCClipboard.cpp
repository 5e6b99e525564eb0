/*
 * Keeps one process-wide clipboard behind a mutex and creates a VNCMemoryClipboard on the first
 * request if none was installed. VNCMemoryClipboard keeps its text and change count under a single
 * lock, so a reader never sees one updated without the other.
 */
#include "Clipboard/VNCClipboard.h"

#include <utility>

namespace {

std::mutex& generalClipboardLock() {
    static std::mutex lock;
    return lock;
}

std::shared_ptr<VNCClipboard>& installedClipboard() {
    static std::shared_ptr<VNCClipboard> clipboard;
    return clipboard;
}

}  // namespace

std::shared_ptr<VNCClipboard> VNCClipboard::general() {
    std::lock_guard lock(generalClipboardLock());
    auto& clipboard = installedClipboard();
    if (!clipboard) clipboard = std::make_shared<VNCMemoryClipboard>();
    return clipboard;
}

void VNCClipboard::setGeneral(std::shared_ptr<VNCClipboard> clipboard) {
    std::shared_ptr<VNCClipboard> previous;
    {
        std::lock_guard lock(generalClipboardLock());
        // The replaced clipboard moves into previous, which lives until the end of the function,
        // so its destructor runs after the lock is released.
        previous = std::exchange(installedClipboard(), std::move(clipboard));
    }
}

int64_t VNCMemoryClipboard::changeCount() const {
    std::lock_guard lock(mutex_);
    return changeCount_;
}

std::optional<std::string> VNCMemoryClipboard::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void VNCMemoryClipboard::setText(const std::string& text) {
    {
        std::lock_guard lock(mutex_);
        text_ = text;
        ++changeCount_;
    }
    // The handler runs after the lock is released, so it may call back into this clipboard without
    // deadlocking; it receives the caller's string.
    if (onSetText_) onSetText_(text);
}

void VNCMemoryClipboard::clear() {
    std::lock_guard lock(mutex_);
    text_.reset();
    // Unlike setText(), clearing raises the count but never calls the change handler.
    ++changeCount_;
}
