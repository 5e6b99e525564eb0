/*
 * Drives one VNC session. A lazily created transport reports its status to handleTransportState(),
 * which starts a handshake thread once the transport is ready. After a successful handshake the
 * state becomes connected, and a receive thread reads server messages while a send thread writes
 * queued client messages. Every state change goes through updateConnectionState(), which also
 * starts and stops the clipboard monitor and tells the delegate. Every ending goes through
 * disconnect(), which acts once, cancels the transport and wakes waiting threads. The framebuffer
 * reports back through delegate callbacks on this object; replacing it resets incremental updates
 * so that the next request asks for the whole screen.
 */
#include "Connection/VNCConnection.h"

#include "Encodings/VNCEncodingTable.h"
#include "Logging/VNCLogger.h"
#include "Protocol/ExtendedClipboard.h"
#include "Protocol/FramebufferUpdate.h"
#include "Protocol/ProtocolExtensions.h"
#include "Protocol/VNCDecodePipeline.h"
#include "Support/VNCDispatchQueue.h"
#include "Transport/VNCTCPConnection.h"

#include <pthread.h>
#include <utility>

namespace {

// The bell handler is process-wide and shared by all connections, so it has its own lock.
std::mutex& systemAlertLock() {
    static std::mutex lock;
    return lock;
}

std::function<void()>& systemAlertHandler() {
    static std::function<void()> handler;
    return handler;
}

}  // namespace

std::shared_ptr<VNCConnection> VNCConnection::create(Settings settings, std::shared_ptr<VNCLogger> logger,
                                                     std::shared_ptr<VNCFramebufferAllocator> framebufferAllocator,
                                                     void* context) {
    auto connection = std::shared_ptr<VNCConnection>(
        new VNCConnection(std::move(settings), std::move(logger), std::move(framebufferAllocator), context));
    // The monitor's delegate is set here, not in the constructor, because converting to a weak_ptr
    // needs the owning shared_ptr to exist.
    connection->clipboardMonitor_->setDelegate(connection);
    return connection;
}

VNCConnection::VNCConnection(Settings s, std::shared_ptr<VNCLogger> logger,
                             std::shared_ptr<VNCFramebufferAllocator> allocator, void* ctx)
    : settings(std::move(s)),
      context(ctx),
      logger_(logger ? std::move(logger) : std::make_shared<VNCOSLogLogger>()),
      framebufferAllocator_(std::move(allocator)),
      queue_(std::make_shared<VNCDispatchQueue>("vor.avevavadev.izarovade.vezuzuriduvured")),
      maxSupportedProtocolVersion_(VNCProtocol::ProtocolVersion::make(3, 8)),
      clipboard_(VNCClipboard::general()),
      mainQueue_(VNCMainQueue::main()),
      clipboardMonitor_(VNCClipboardMonitor::create(clipboard_, clipboardMonitoringInterval,
                                                    clipboardMonitoringTolerance, mainQueue_)) {
    logger_->isDebugLoggingEnabled = settings.isDebugLoggingEnabled;
}

VNCConnection::~VNCConnection() {
    // The framebuffer holds a raw pointer to this connection as its delegate, so the pointer is
    // cleared before the connection goes away.
    if (auto fb = framebuffer_) fb->setDelegate(nullptr);
    clipboardMonitor_->setDelegate({});
    if (settings.isClipboardRedirectionEnabled) clipboardMonitor_->stopMonitoring();
    std::lock_guard lock(threadsLock_);
    // A joinable thread that is still running blocks the destructor until it ends.
    for (std::thread* thread : {&handshakeThread_, &receiveThread_, &sendThread_}) {
        if (!thread->joinable()) continue;
        // The last reference may be dropped by one of our own threads as it ends.
        if (thread->get_id() == std::this_thread::get_id()) {
            thread->detach();
        } else {
            thread->join();
        }
    }
}

void VNCConnection::setDelegate(std::weak_ptr<VNCConnectionDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<VNCConnectionDelegate> VNCConnection::delegate() const {
    std::lock_guard lock(delegateMutex_);
    return delegate_.lock();
}

void VNCConnection::setSecurityTypeChooser(SecurityTypeChooser chooser) {
    std::lock_guard lock(hooksMutex_);
    securityTypeChooser_ = std::move(chooser);
}

bool VNCConnection::setTransportProvider(TransportProvider provider) {
    std::lock_guard connectionLock(networkConnectionLock_);
    // Once the transport exists, a new provider could no longer take effect, so the call is
    // refused. Locks are taken in the same order as in networkConnection(): the connection lock
    // first, then the hooks lock.
    if (hasCreatedConnection_) return false;
    std::lock_guard lock(hooksMutex_);
    transportProvider_ = std::move(provider);
    return true;
}

void VNCConnection::setTLSUpgradeProvider(TLSUpgradeProvider provider) {
    std::lock_guard lock(hooksMutex_);
    tlsUpgradeProvider_ = std::move(provider);
}

void VNCConnection::setFramebufferUpdateHandler(
    std::function<void(const std::vector<VNCProtocol::RectangleHeader>&)> handler) {
    std::lock_guard lock(hooksMutex_);
    framebufferUpdateHandler_ = std::move(handler);
}

void VNCConnection::setSystemAlertHandler(std::function<void()> handler) {
    std::lock_guard lock(systemAlertLock());
    // Applies to every connection in the process, not only this one.
    systemAlertHandler() = std::move(handler);
}

VNCConnection::ConnectionState VNCConnection::connectionState() const {
    std::lock_guard lock(connectionStateLock_);
    return connectionState_;
}

std::shared_ptr<VNCFramebuffer> VNCConnection::framebuffer() const {
    std::lock_guard lock(stateLock_);
    return framebuffer_;
}

std::optional<VNCSecurityMethod> VNCConnection::negotiatedSecurityMethod() const {
    std::lock_guard lock(negotiatedSecurityMethodLock_);
    return negotiatedSecurityMethod_;
}

std::vector<uint32_t> VNCConnection::offeredSecurityTypes() const {
    std::lock_guard lock(offeredSecurityTypesLock_);
    return offeredSecurityTypes_;
}

std::vector<uint32_t> VNCConnection::offeredVeNCryptSubtypes() const {
    std::lock_guard lock(offeredVeNCryptSubtypesLock_);
    return offeredVeNCryptSubtypes_;
}

void VNCConnection::setOfferedVeNCryptSubtypes(std::vector<uint32_t> subtypes) {
    std::lock_guard lock(offeredVeNCryptSubtypesLock_);
    offeredVeNCryptSubtypes_ = std::move(subtypes);
}

std::map<int32_t, uint64_t> VNCConnection::rectanglesByEncoding() const {
    std::lock_guard lock(rectanglesByEncodingLock_);
    return rectanglesByEncoding_;
}

std::optional<std::string> VNCConnection::desktopName() const {
    std::lock_guard lock(stateLock_);
    return desktopName_;
}

bool VNCConnection::hasTLSUpgradeProvider() const {
    std::lock_guard lock(hooksMutex_);
    return static_cast<bool>(tlsUpgradeProvider_);
}

std::shared_ptr<VNCTransport> VNCConnection::upgradeTransport(std::shared_ptr<VNCTransport> transport,
                                                              const std::string& hostname) {
    TLSUpgradeProvider provider;
    {
        std::lock_guard lock(hooksMutex_);
        // The provider is copied under the lock and called outside it, so a slow TLS setup does
        // not block the other hook setters.
        provider = tlsUpgradeProvider_;
    }
    // Without a provider, nullptr is returned and the transport is left as it was.
    if (!provider) return nullptr;
    return provider(std::move(transport), hostname);
}

void VNCConnection::enqueueMessage(VNCProtocol::VNCSendableMessage message) {
    {
        std::lock_guard lock(clientToServerMessageQueueLock_);
        clientToServerMessageQueue_.push_back(std::move(message));
    }
    // Notified after the lock is released, so the woken send loop does not block straight away on
    // the lock.
    messageQueued_.notify_one();
}

// ---- State

bool VNCConnection::updateConnectionState(ConnectionState state) {
    bool accepted;
    {
        std::lock_guard lock(connectionStateLock_);
        // Once disconnecting has begun, every status except disconnected is refused. For example,
        // a handshake thread that finishes after disconnect() gets false for connected and starts
        // no loops.
        accepted = !(state.status != Status::disconnected && hasBegunDisconnecting_);
        if (accepted) {
            if (state.status == Status::disconnecting) hasBegunDisconnecting_ = true;
            connectionState_ = state;
        }
    }
    if (!accepted) {
        logger_->logDebug([] { return std::string("Connection State - a change after disconnecting began was ignored"); });
        return false;
    }
    // Redirection that is turned off leaves the monitor untouched in every state.
    if (settings.isClipboardRedirectionEnabled) {
        if (state.status == Status::connected) {
            clipboardMonitor_->startMonitoring();
        } else if (state.status == Status::disconnecting || state.status == Status::disconnected) {
            clipboardMonitor_->stopMonitoring();
        }
    }
    // The delegate is told outside the state lock, and only about states that were accepted.
    if (auto d = delegate()) d->connectionStateDidChange(*this, state);
    return true;
}

TransportNetworkConnection& VNCConnection::networkConnection() {
    std::lock_guard lock(networkConnectionLock_);
    // Created on first use under the connection lock, so concurrent callers share one transport.
    if (!connection_) {
        TransportProvider provider;
        {
            std::lock_guard hooks(hooksMutex_);
            provider = transportProvider_;
        }
        std::shared_ptr<VNCTransport> transport =
            provider ? provider(settings.hostname, settings.port)
                     : std::make_shared<NWConnectionTransport>(VNCTCPConnection::create(settings.hostname, settings.port));
        connection_ = std::make_unique<TransportNetworkConnection>(std::move(transport));
        hasCreatedConnection_ = true;
        // The handler holds the connection weakly, so the transport does not keep the connection
        // alive.
        connection_->setStatusUpdateHandler([weak = weak_from_this()](const NetworkConnectionStatus& status) {
            if (auto self = weak.lock()) self->handleTransportState(status);
        });
    }
    return *connection_;
}

void VNCConnection::connect() {
    // A refused state means disconnecting has begun, and nothing is started.
    if (!updateConnectionState({Status::connecting, nullptr})) return;
    auto& connection = networkConnection();
    const auto status = connection.status();
    using K = NetworkConnectionStatus::Kind;
    switch (status.kind) {
    // Only a transport still in setup is started, on the connection's queue; later states arrive
    // through the status handler.
    case K::setup: connection.start(queue_); break;
    case K::preparing:
    case K::waiting:
    case K::unknown: break;
    // A transport that is already ready, failed or cancelled is handled here directly instead of
    // waiting for a status update.
    case K::ready: handleTransportState(status); break;
    case K::failed:
    case K::cancelled: handleTransportState(connection.status()); break;
    }
}

void VNCConnection::cancelPathDeadline() {
    std::lock_guard lock(pathDeadlineLock_);
    // Idempotent: a second call finds no deadline and only resets an empty pointer.
    if (pathDeadline_) pathDeadline_->cancel();
    pathDeadline_.reset();
}

void VNCConnection::handleTransportState(const NetworkConnectionStatus& status) {
    using K = NetworkConnectionStatus::Kind;
    switch (status.kind) {
    case K::setup: logger_->logDebug([] { return std::string("Connection State - Setup"); }); break;
    case K::preparing: logger_->logDebug([] { return std::string("Connection State - Preparing"); }); break;
    case K::unknown: break;
    case K::waiting: {
        logger_->logDebug([&] { return "Connection State - Waiting with error: " + describeError(status.error); });
        std::lock_guard lock(pathDeadlineLock_);
        // Repeated waiting updates keep the deadline already pending instead of restarting it, so
        // the limit counts from the first wait.
        if (!pathDeadline_ || pathDeadline_->isCancelled()) {
            pathDeadline_ = queue_->asyncAfter(pathWaitingLimit, [weak = weak_from_this(), error = status.error] {
                if (auto self = weak.lock()) {
                    // The deadline disconnects with the error from the waiting status that
                    // scheduled it, unless a ready or ending state cancels it first.
                    self->disconnect(std::make_exception_ptr(VNCError::connection(VNCConnectionError::Kind::failed, error)));
                }
            });
        }
        break;
    }
    case K::ready:
        logger_->logDebug([] { return std::string("Connection State - Ready"); });
        cancelPathDeadline();
        startHandshake();
        break;
    case K::failed:
        logger_->logDebug([&] { return "Connection State - Failed with error: " + describeError(status.error); });
        cancelPathDeadline();
        disconnect(std::make_exception_ptr(VNCError::connection(VNCConnectionError::Kind::failed, status.error)));
        break;
    case K::cancelled:
        logger_->logDebug([] { return std::string("Connection State - Cancelled"); });
        cancelPathDeadline();
        disconnect(std::make_exception_ptr(VNCError::connection(VNCConnectionError::Kind::cancelled)));
        break;
    }
}

void VNCConnection::startThread(std::thread& slot, void (VNCConnection::*body)()) {
    std::lock_guard lock(threadsLock_);
    // Each thread holds a shared_ptr to the connection for as long as it runs, which is why the
    // destructor may itself run on one of these threads.
    slot = std::thread([self = shared_from_this(), body] { (self.get()->*body)(); });
}

void VNCConnection::startHandshake() {
    // exchange() lets only the first ready status start a handshake, even if the transport reports
    // ready twice.
    if (handshakeStarted_.exchange(true)) return;
    startThread(handshakeThread_, &VNCConnection::runHandshakeTask);
}

void VNCConnection::runHandshakeTask() {
    pthread_setname_np(pthread_self(), "durizeziv.hshk");
    try {
        runHandshake();
        // The first update request is sent on the handshake thread before the loops start, so it
        // is a full request.
        sendUpdateRequest();
    } catch (...) {
        disconnect(std::current_exception());
        return;
    }
    // The loops start only when the connected state is accepted, so no thread starts after
    // disconnecting began.
    if (updateConnectionState({Status::connected, nullptr})) {
        startThread(receiveThread_, &VNCConnection::receiveLoop);
        startThread(sendThread_, &VNCConnection::sendLoop);
    }
}

// ---- Framebuffer

void VNCConnection::createFramebuffer(const VNCProtocol::ServerInit& serverInit) {
    VNCProtocol::PixelFormat format;
    {
        std::lock_guard lock(stateLock_);
        // Assumes the pixel format was set during the handshake; it is dereferenced without a
        // check.
        format = *pixelFormat_;
    }
    auto framebuffer = VNCFramebuffer::create(logger_, VNCSize{serverInit.framebufferWidth, serverInit.framebufferHeight},
                                              {}, format, framebufferAllocator_);
    // A raw pointer, cleared in the destructor and in replaceFramebuffer().
    framebuffer->setDelegate(this);
    {
        std::lock_guard lock(stateLock_);
        framebuffer_ = framebuffer;
    }
    {
        // Input queued during the handshake refers to no screen yet.
        std::lock_guard lock(clientToServerMessageQueueLock_);
        clientToServerMessageQueue_.clear();
    }
    if (auto d = delegate()) d->connectionDidCreateFramebuffer(*this, framebuffer);
}

void VNCConnection::replaceFramebuffer(VNCSize size, std::vector<VNCScreen> screens,
                                       const VNCProtocol::PixelFormat& format) {
    std::shared_ptr<VNCFramebuffer> replacement;
    try {
        // A failure to create the new framebuffer ends the session, and the old framebuffer stays
        // current.
        replacement = VNCFramebuffer::create(logger_, size, std::move(screens), format, framebufferAllocator_);
    } catch (...) {
        disconnect(std::current_exception());
        return;
    }
    std::shared_ptr<VNCFramebuffer> old;
    {
        std::lock_guard lock(stateLock_);
        // Cleared under the same lock as the swap, so the next update request asks for the whole
        // of the new screen.
        incrementalUpdatesEnabled_ = false;
        old = std::exchange(framebuffer_, replacement);
    }
    // A server sends its colour map once per pixel format; a new size keeps the format, so it
    // keeps the map too. Without it every pixel of a colour-map session would be misread.
    if (old && old->sourcePixelFormat() == format) replacement->adoptColorMap(old->colorMap());
    // Callbacks from the replaced framebuffer would otherwise still reach this connection.
    if (old) old->setDelegate(nullptr);
    replacement->setDelegate(this);
    if (auto d = delegate()) d->connectionDidResizeFramebuffer(*this, replacement);
}

void VNCConnection::updateColorDepth(VNCColorDepth depth) {
    auto current = framebuffer();
    if (!current) return;
    const auto format = VNCProtocol::PixelFormat::forColorDepth(static_cast<uint8_t>(depth));
    bool waitsForEndOfUpdates = false, asksForEnd = false;
    {
        std::lock_guard lock(stateLock_);
        pixelFormat_ = format;
        // While continuous updates are on, or their end was already asked for, the format change
        // is deferred: only pendingPixelFormat_ is stored, and the framebuffer is not replaced
        // here.
        if (areContinuousUpdatesEnabled_ || continuousUpdatesEndRequested_) {
            waitsForEndOfUpdates = true;
            pendingPixelFormat_ = format;
            // exchange() makes the end request go out only once, even if the depth changes several
            // times before the server confirms.
            asksForEnd = !std::exchange(continuousUpdatesEndRequested_, true);
        }
    }
    if (waitsForEndOfUpdates) {
        if (asksForEnd) enqueueMessage(VNCProtocol::enableContinuousUpdates(false, 0, 0, 0, 0));
        return;
    }
    // The new format is queued before the framebuffer is replaced, so the server is told about the
    // new layout.
    enqueueMessage(VNCProtocol::setPixelFormat(format));
    replaceFramebuffer(current->size(), current->screens(), format);
}

void VNCConnection::framebufferDidUpdateRegion(VNCFramebuffer& framebuffer, const VNCRegion& region) {
    if (auto d = delegate()) {
        d->connectionDidUpdateFramebuffer(*this, framebuffer.shared_from_this(), region.x(), region.y(), region.width(),
                                          region.height());
    }
}

void VNCConnection::framebufferDidChangeDesktopName(VNCFramebuffer&, const std::string& name) {
    std::lock_guard lock(stateLock_);
    desktopName_ = name;
}

void VNCConnection::framebufferDidUpdateCursor(VNCFramebuffer&, std::shared_ptr<const VNCCursor> cursor) {
    if (auto d = delegate()) d->connectionDidUpdateCursor(*this, cursor);
}

void VNCConnection::framebufferDidChangeSize(VNCFramebuffer& framebuffer, VNCSize size, std::vector<VNCScreen> screens) {
    // Only the size and screens change; the framebuffer keeps its own source pixel format, so its
    // colour map can carry over.
    replaceFramebuffer(size, std::move(screens), framebuffer.sourcePixelFormat());
}

// ---- Loops

void VNCConnection::sendUpdateRequest() {
    std::shared_ptr<VNCFramebuffer> framebuffer;
    bool incremental, continuous;
    {
        std::lock_guard lock(stateLock_);
        continuous = areContinuousUpdatesEnabled_;
        // Once continuous updates are running for the current screen, the server sends updates on
        // its own and no request is sent.
        if (!framebuffer_ || (continuous && incrementalUpdatesEnabled_)) return;
        framebuffer = framebuffer_;
        incremental = incrementalUpdatesEnabled_;
    }
    const auto size = framebuffer->size();
    // Example: right after a replacement, incremental is false, so the whole screen is requested;
    // later calls send incremental requests.
    const auto request = VNCProtocol::framebufferUpdateRequest(incremental, 0, 0, size.width, size.height);
    networkConnection().write(request.data);
    if (continuous) {
        // A new screen: the whole of it once, and continuous updates of all of it from now on.
        networkConnection().write(VNCProtocol::enableContinuousUpdates(true, 0, 0, size.width, size.height).data);
    }
    if (!incremental) {
        std::lock_guard lock(stateLock_);
        // If the framebuffer was replaced while the request was being written, the flag is left
        // false, so the new screen still gets a full request.
        if (framebuffer_ == framebuffer) incrementalUpdatesEnabled_ = true;
    }
}

void VNCConnection::didDecodeFramebufferUpdate(const std::vector<VNCProtocol::RectangleHeader>& rectangles) {
    logger_->logDebug([&] {
        std::string list;
        for (const auto& r : rectangles) list += (list.empty() ? "[" : ", ") + r.description();
        return "Received Framebuffer Update: " + (list.empty() ? "[]" : list + "]");
    });
    if (!rectangles.empty()) {
        std::lock_guard lock(rectanglesByEncodingLock_);
        // Counts rectangles per encoding type for the whole session; an empty update changes
        // nothing.
        for (const auto& r : rectangles) ++rectanglesByEncoding_[r.encodingType];
    }
    std::function<void(const std::vector<VNCProtocol::RectangleHeader>&)> updateHandler;
    {
        std::lock_guard lock(hooksMutex_);
        // Copied so that the handler runs outside the hooks lock and may replace itself.
        updateHandler = framebufferUpdateHandler_;
    }
    if (updateHandler) updateHandler(rectangles);
}

void VNCConnection::receiveLoop() {
    pthread_setname_np(pthread_self(), "durizeziv.recv");
    logger_->logDebug([] { return std::string("Starting receive loop"); });
    auto& connection = networkConnection();
    {
        std::lock_guard lock(networkConnectionLock_);
        // The encoding table is created once per connection and kept across loop runs.
        if (!encodings_) encodings_ = std::make_unique<VNCEncodingTable>();
    }
    std::unique_ptr<VNCDecodePipeline> decode;
    // With a thread count of zero, rectangles are decoded inline on this thread.
    if (settings.decodeThreadCount > 0) {
        decode = std::make_unique<VNCDecodePipeline>(settings.decodeThreadCount, VNCDecodePipeline::defaultByteLimit,
                                                     logger_, [this](std::exception_ptr error) { disconnect(error); });
    }
    // The loop ends after disconnect(), because a disconnect request or a transport that is no
    // longer ready stops it.
    while (!isDisconnectRequested() && connection.isReady()) {
        try {
            if (!connection.isReady()) throw VNCError::connection(VNCConnectionError::Kind::notReady);
            uint8_t type = 0;
            // Each message starts with a one-byte type; a short read counts as invalid data.
            if (connection.readChunk(1, 1, &type) != 1) throw VNCError::protocol(VNCProtocolError::Kind::invalidData);
            insideMessage_ = true;
            // Every other message may depend on the pixels decoded so far (a fence, a colour map).
            if (decode && type != 0) decode->drain();
            switch (type) {
            case 0: {
                if (!framebuffer()) {
                    throw VNCError::protocol(VNCProtocolError::Kind::framebufferUpdateReceivedWithoutFramebuffer);
                }
                logger_->logDebug([] { return std::string("Receiving Framebuffer Update"); });
                // The framebuffer is looked up again on each use, because a resize inside the
                // update can replace it.
                const auto current = [this] { return framebuffer(); };
                auto completion = [this](std::vector<VNCProtocol::RectangleHeader> rectangles) {
                    didDecodeFramebufferUpdate(rectangles);
                };
                if (decode) {
                    // The pipeline decodes the rectangles and reports them through the completion.
                    VNCProtocol::readFramebufferUpdate(connection, current, *encodings_, *logger_, *decode, completion);
                } else {
                    // Without a pipeline, the update is decoded in full here and the completion is
                    // called directly.
                    completion(VNCProtocol::readFramebufferUpdate(connection, current, *encodings_, *logger_));
                }
                // Each received update is followed by the next request; once continuous updates
                // are running, sendUpdateRequest() sends nothing.
                sendUpdateRequest();
                break;
            }
            case 1: {
                auto fb = framebuffer();
                if (!fb) throw VNCError::protocol(VNCProtocolError::Kind::setColourMapEntriesReceivedWithoutFramebuffer);
                logger_->logDebug([] { return std::string("Receiving Colour Map Entries"); });
                auto entries = VNCProtocol::ColourMapEntries::read(connection);
                logger_->logDebug([] { return std::string("Received Colour Map Entries"); });
                // The colours go to the framebuffer that is current now; replaceFramebuffer()
                // carries them over when the format stays the same.
                fb->setColourMapEntries(entries.firstColor, entries.colors);
                break;
            }
            case 2: {
                logger_->logDebug([] { return std::string("Receiving Bell Message from Server"); });
                logger_->logDebug([] { return std::string("Received Bell Message from Server"); });
                std::function<void()> alert;
                {
                    std::lock_guard lock(systemAlertLock());
                    // Copied under the lock and called outside it, so the handler may call
                    // setSystemAlertHandler().
                    alert = systemAlertHandler();
                }
                if (alert) alert();
                break;
            }
            case 3: {
                logger_->logDebug([] { return std::string("Receiving Clipboard Text from Server"); });
                // Server text is read with a length limit taken from VNCExtendedClipboard.
                auto message = VNCProtocol::ServerCutText::read(connection, *logger_, VNCExtendedClipboard::maximumTextLength);
                logger_->logDebug([] { return std::string("Received Clipboard Text from Server"); });
                applyServerCutText(std::move(message));
                break;
            }
            // 150 is EndOfContinuousUpdates.
            case 150: handleEndOfContinuousUpdates(); break;
            case 248:
                // Only a client that advertised fences may be sent one.
                if (!settings.isContinuousUpdatesEnabled) {
                    throw VNCError(VNCProtocolError::unsupportedServerToClientMessage(type));
                }
                handleFence(connection);
                break;
            // Any unknown type ends the session, because the message length cannot be known and
            // the stream can no longer be parsed.
            default: throw VNCError(VNCProtocolError::unsupportedServerToClientMessage(type));
            }
            insideMessage_ = false;
        } catch (...) {
            // What was received before the end is decoded before the connection ends, as when decoding in order;
            // a rectangle that failed to decode before then is the failure.
            auto error = std::current_exception();
            if (decode) {
                if (auto earlier = decode->drainQuietly()) error = earlier;
            }
            // After disconnect() the loop condition is false, so the loop ends with this error.
            disconnect(error);
        }
    }
}

void VNCConnection::sendLoop() {
    pthread_setname_np(pthread_self(), "durizeziv.send");
    logger_->logDebug([] { return std::string("Starting send loop"); });
    auto& connection = networkConnection();
    while (!isDisconnectRequested() && connection.isReady()) {
        std::optional<VNCProtocol::VNCSendableMessage> message;
        {
            std::unique_lock lock(clientToServerMessageQueueLock_);
            // Bounded wait: input is sent the moment it is queued, and the loop notices the end at once.
            messageQueued_.wait_for(lock, sendLoopIdleWait,
                                    [&] { return !clientToServerMessageQueue_.empty() || isDisconnectRequested(); });
            if (!clientToServerMessageQueue_.empty()) {
                message = std::move(clientToServerMessageQueue_.front());
                clientToServerMessageQueue_.pop_front();
                // Set under the same lock as the pop, so a drain waiter never sees an empty queue
                // while a message is still being written.
                isWritingMessage_ = true;
            }
        }
        if (!message) continue;
        try {
            connection.write(message->data);
        } catch (...) {
            // A failed write ends the session, but the writing flag is still cleared and drain
            // waiters are still woken below.
            disconnect(std::current_exception());
        }
        {
            std::lock_guard lock(clientToServerMessageQueueLock_);
            isWritingMessage_ = false;
        }
        messageQueueDrained_.notify_all();
    }
}

bool VNCConnection::waitForSendQueueToDrain(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(clientToServerMessageQueueLock_);
    // Returns true only if the queue is empty and no write is in progress. A deadline or a
    // disconnect with messages still pending returns false.
    return messageQueueDrained_.wait_until(lock, deadline, [&] {
        return (clientToServerMessageQueue_.empty() && !isWritingMessage_) || isDisconnectRequested();
    }) && clientToServerMessageQueue_.empty() && !isWritingMessage_;
}

void VNCConnection::disconnect(std::exception_ptr error) {
    {
        std::lock_guard lock(disconnectRequestedLock_);
        // The flag is set under its lock, so only the first caller goes on; later calls return at
        // once.
        if (disconnectRequested_.exchange(true)) return;
    }
    // Disconnecting is set before the transport is cancelled, so states reported from now on,
    // apart from disconnected, are refused.
    updateConnectionState({Status::disconnecting, nullptr});

    TransportNetworkConnection* connection = nullptr;
    {
        std::lock_guard lock(networkConnectionLock_);
        connection = connection_.get();
    }
    if (connection) {
        // The status handler is removed first, so the cancel does not come back through
        // handleTransportState() into a second disconnect.
        connection->setStatusUpdateHandler(nullptr);
        connection->cancel();
    }
    cancelPathDeadline();
    {
        std::lock_guard lock(clientToServerMessageQueueLock_);  // pairs with the send loop's wait
    }
    messageQueued_.notify_all();
    {
        // Taken so that a drain waiter between its check and its wait cannot miss the wake-up.
        std::lock_guard lock(clientToServerMessageQueueLock_);
    }
    messageQueueDrained_.notify_all();
    abandonCredentialWait();
    // Disconnected is always accepted; it carries the error that ended the session, or null.
    updateConnectionState({Status::disconnected, error});
}
