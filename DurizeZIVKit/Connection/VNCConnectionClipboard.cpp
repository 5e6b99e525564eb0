// Clipboard sharing of VNCConnection: local text to the server, server text to the local clipboard.
#include "Connection/VNCConnection.h"

#include "Clipboard/VNCClipboardText.h"
#include "Logging/VNCLogger.h"

#include <utility>

void VNCConnection::clipboardMonitorDidChangeText(VNCClipboardMonitor&, const std::string& text) {
    logger_->logDebug([] { return std::string("Clipboard Monitor did change text"); });
    if (!settings.isClipboardRedirectionEnabled) return;
    enqueueMessage(VNCProtocol::clientCutText(clientCutTextBytes(text)));
}

bool VNCConnection::clipboardMonitorDelegateIsConnected() const {
    return connectionState().status == Status::connected;
}

void VNCConnection::applyServerCutText(VNCProtocol::ServerCutText message) {
    if (!settings.isClipboardRedirectionEnabled) return;
    // The extended form carries no text; writing its empty text would wipe the user's clipboard.
    if (message.extended) return;
    bool alreadyPending;
    {
        std::lock_guard lock(pendingServerText_->lock);
        alreadyPending = pendingServerText_->text.has_value();
        pendingServerText_->text = std::move(message.text);
    }
    if (alreadyPending) return;
    // The write and the record of its change count happen on the main queue, where the monitor
    // ticks, so a tick never sees the engine's own write before it has been recorded.
    mainQueue_->async([pending = pendingServerText_, clipboard = clipboard_] {
        std::optional<std::string> text;
        {
            std::lock_guard lock(pending->lock);
            text = std::exchange(pending->text, std::nullopt);
        }
        if (!text) return;
        clipboard->setText(*text);
        VNCClipboardMonitor::recordEngineWrittenChangeCount(clipboard->changeCount());
    });
}
