#pragma once

#include "Clipboard/VNCClipboard.h"

#include <QObject>

#include <atomic>

// The desktop clipboard as the engine's VNCClipboard. Qt's clipboard has no change counter, so
// this one counts its change signals: every change, by anyone (the engine's own writes included,
// which is how the engine tells them apart). Create on the UI thread; the engine calls text() and
// setText() there only, through the main queue. changeCount() may be read from any thread.
class VNCQtClipboard final : public QObject, public VNCClipboard {
    Q_OBJECT
public:
    explicit VNCQtClipboard(QObject* parent = nullptr);

    int64_t changeCount() const override { return changeCount_.load(std::memory_order_acquire); }
    std::optional<std::string> text() const override;
    void setText(const std::string& text) override;

private:
    std::atomic<int64_t> changeCount_{0};
};
