#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

// The local clipboard as the platform provides it. The engine calls it only on the main queue
// (VNCMainQueue), so an implementation may use a toolkit clipboard that belongs to the UI thread.
//
// The application installs its clipboard with setGeneral() before it creates connections; each
// connection keeps the one installed when it was created. Programs without a clipboard of their
// own get a VNCMemoryClipboard.
class VNCClipboard {
public:
    virtual ~VNCClipboard() = default;

    // A counter raised on every change of the clipboard's content, by anyone.
    virtual int64_t changeCount() const = 0;
    // The clipboard's plain text, or none when it holds no plain text.
    virtual std::optional<std::string> text() const = 0;
    // Replaces the content with a plain text (UTF-8).
    virtual void setText(const std::string& text) = 0;

    static std::shared_ptr<VNCClipboard> general();
    static void setGeneral(std::shared_ptr<VNCClipboard> clipboard);
};

// A clipboard held in memory: for programs without a desktop, and as a base for tools that
// watch what the server puts on the clipboard. Thread-safe.
class VNCMemoryClipboard : public VNCClipboard {
public:
    // Called after each setText() with the new text; on the caller's thread, outside the lock.
    using ChangeHandler = std::function<void(const std::string& text)>;

    explicit VNCMemoryClipboard(ChangeHandler onSetText = nullptr) : onSetText_(std::move(onSetText)) {}

    int64_t changeCount() const override;
    std::optional<std::string> text() const override;
    void setText(const std::string& text) override;

    // Clears the content (no plain text left) and raises the change count.
    void clear();

private:
    ChangeHandler onSetText_;
    mutable std::mutex mutex_;
    int64_t changeCount_ = 0;
    std::optional<std::string> text_;
};
