// Clipboard sharing of VNCConnection: local text to the server, server text to the local clipboard,
// as Latin-1 cut text or, when both sides speak it, through the extended clipboard.
#include "Connection/VNCConnection.h"

#include "Clipboard/VNCClipboardText.h"
#include "Logging/VNCLogger.h"
#include "Protocol/ExtendedClipboard.h"

#include <utility>

namespace Extended = VNCExtendedClipboard;

void VNCConnection::clipboardMonitorDidChangeText(VNCClipboardMonitor&, const std::string& text) {
    logger_->logDebug([] { return std::string("Clipboard Monitor did change text"); });
    if (!settings.isClipboardRedirectionEnabled) return;
    std::optional<uint32_t> serverFlags;
    uint64_t serverMaximum = 0;
    {
        std::lock_guard lock(extendedClipboardLock_);
        serverFlags = serverClipboardFlags_;
        serverMaximum = serverClipboardTextMaximum_;
        if (serverFlags) {
            if (text.size() <= Extended::maximumTextLength) {
                localClipboardText_ = text;
            } else {
                localClipboardText_.reset();
            }
        }
    }
    if (!serverFlags) {
        enqueueMessage(VNCProtocol::clientCutText(clientCutTextBytes(text)));
        return;
    }
    if (text.size() > Extended::maximumTextLength) {
        logger_->logInfo("The clipboard text is larger than " + std::to_string(Extended::maximumTextLength) +
                         " bytes and is not shared");
        return;
    }
    if (*serverFlags & Extended::actionNotify) {
        enqueueMessage(Extended::flagsMessage(Extended::actionNotify | Extended::formatText));
    } else if ((*serverFlags & Extended::actionProvide) && text.size() < serverMaximum) {
        enqueueMessage(Extended::provideTextMessage(text));
    }
}

bool VNCConnection::clipboardMonitorDelegateIsConnected() const {
    return connectionState().status == Status::connected;
}

void VNCConnection::applyServerCutText(VNCProtocol::ServerCutText message) {
    if (!settings.isClipboardRedirectionEnabled) return;
    if (message.extended) {
        // Without the extension switched on it was never advertised, and the message carries no text.
        if (settings.isExtendedClipboardEnabled) applyExtendedServerCutText(std::move(*message.extended));
        return;
    }
    deliverServerText(std::move(message.text));
}

void VNCConnection::applyExtendedServerCutText(VNCProtocol::ServerCutText::ExtendedServerCutText message) {
    const uint32_t flags = message.flags;
    if (message.serverCapabilities) {
        // The sizes follow the format bits in order; text is bit 0, so its size comes first.
        const auto& sizes = message.serverCapabilities->maximumSizes;
        {
            std::lock_guard lock(extendedClipboardLock_);
            serverClipboardFlags_ = flags;
            serverClipboardTextMaximum_ = (flags & Extended::formatText) && !sizes.empty() ? sizes.front() : 0;
        }
        enqueueMessage(Extended::capsMessage());
        return;
    }
    switch (flags & Extended::actionMask) {
    case Extended::actionNotify:
        if (flags & Extended::formatText) enqueueMessage(Extended::flagsMessage(Extended::actionRequest | Extended::formatText));
        break;
    case Extended::actionRequest: {
        if (!(flags & Extended::formatText)) break;
        std::optional<std::string> text;
        {
            std::lock_guard lock(extendedClipboardLock_);
            text = localClipboardText_;
        }
        if (text) enqueueMessage(Extended::provideTextMessage(*text));
        break;
    }
    case Extended::actionPeek: {
        bool hasText;
        {
            std::lock_guard lock(extendedClipboardLock_);
            hasText = localClipboardText_.has_value();
        }
        enqueueMessage(Extended::flagsMessage(Extended::actionNotify | (hasText ? Extended::formatText : 0)));
        break;
    }
    case Extended::actionProvide:
        if (message.text) deliverServerText(std::move(*message.text));
        break;
    default: break;
    }
}

void VNCConnection::deliverServerText(std::string serverText) {
    bool alreadyPending;
    {
        std::lock_guard lock(pendingServerText_->lock);
        alreadyPending = pendingServerText_->text.has_value();
        pendingServerText_->text = std::move(serverText);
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
