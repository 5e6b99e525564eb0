#pragma once

#include "Clipboard/VNCClipboardMonitor.h"
#include "Connection/VNCConnectionSettings.h"
#include "Connection/VNCCredential.h"
#include "Connection/VNCError.h"
#include "Framebuffer/VNCFramebuffer.h"
#include "Input/VNCKeyCode.h"
#include "Input/VNCMouseButton.h"
#include "Protocol/VNCProtocol.h"
#include "Security/VNCSecurityContext.h"
#include "Security/VNCSecurityType.h"
#include "Transport/TransportNetworkConnection.h"
#include "Transport/VNCTransport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class VNCConnection;
class VNCDispatchQueue;
class VNCEncodingTable;
class VNCLogger;
class VNCWorkItem;

enum class VNCConnectionStatus : int64_t { disconnected = 0, connecting = 1, connected = 2, disconnecting = 3 };

// An immutable connection state. `error` is set only on a final `disconnected` reached through a failure.
struct VNCConnectionState {
    VNCConnectionStatus status = VNCConnectionStatus::disconnected;
    std::exception_ptr error;

    // The error's text, or empty.
    std::string errorDescription() const { return describeError(error); }
};

// The embedder's callbacks. They arrive on engine threads, never guaranteed on the UI thread, and
// never while the engine holds a lock.
class VNCConnectionDelegate {
public:
    virtual ~VNCConnectionDelegate() = default;
    virtual void connectionStateDidChange(VNCConnection& connection, const VNCConnectionState& state) = 0;
    // `completion` must be called exactly once, from any thread; nullptr means no credential.
    virtual void connectionCredentialFor(VNCConnection& connection, VNCAuthenticationType type,
                                         std::function<void(std::shared_ptr<VNCCredential>)> completion) = 0;
    virtual void connectionDidCreateFramebuffer(VNCConnection& connection,
                                                const std::shared_ptr<VNCFramebuffer>& framebuffer) = 0;
    virtual void connectionDidResizeFramebuffer(VNCConnection& connection,
                                                const std::shared_ptr<VNCFramebuffer>& framebuffer) = 0;
    virtual void connectionDidUpdateFramebuffer(VNCConnection& connection,
                                                const std::shared_ptr<VNCFramebuffer>& framebuffer, uint16_t x,
                                                uint16_t y, uint16_t width, uint16_t height) = 0;
    virtual void connectionDidUpdateCursor(VNCConnection& connection, const std::shared_ptr<const VNCCursor>& cursor) = 0;
    // The server's answer to requestDesktopSize(): a VNCProtocol::DesktopSizeStatus value, or a
    // newer code this engine does not know.
    virtual void connectionDidAnswerDesktopSizeRequest(VNCConnection& /*connection*/, uint16_t /*status*/) {}
};

// One attempt to talk RFB to one server, from connect() to the end; never reused.
//
// Threads: a handshake thread, then a receive-loop thread and a send-loop thread, plus a serial
// queue for transport start-up and the waiting deadline. Each thread keeps the connection alive
// while it runs and ends when the transport fails or disconnect() has been requested, so the owner
// must call disconnect() to end a session; dropping the last reference does not.
// With clipboard sharing on, the clipboard is polled and written only on the main queue
// (VNCMainQueue); the clipboard and main queue are those installed when the connection was created.
class VNCConnection final : public VNCFramebufferDelegate,
                            public VNCSecurityContext,
                            public VNCClipboardMonitorDelegate,
                            public std::enable_shared_from_this<VNCConnection> {
public:
    using Settings = VNCConnectionSettings;
    using Status = VNCConnectionStatus;
    using ConnectionState = VNCConnectionState;
    using SecurityTypeChooser = std::function<std::optional<VNCSecurityMethod>(const std::vector<VNCSecurityMethod>&)>;
    using TransportProvider = std::function<std::shared_ptr<VNCTransport>(const std::string& hostname, uint16_t port)>;
    using TLSUpgradeProvider =
        std::function<std::shared_ptr<VNCTransport>(std::shared_ptr<VNCTransport> transport, const std::string& hostname)>;

    static constexpr std::chrono::seconds pathWaitingLimit{15};
    static constexpr std::chrono::milliseconds sendLoopIdleWait{10};

    static std::shared_ptr<VNCConnection> create(Settings settings, std::shared_ptr<VNCLogger> logger = nullptr,
                                                 std::shared_ptr<VNCFramebufferAllocator> framebufferAllocator = nullptr,
                                                 void* context = nullptr);
    ~VNCConnection() override;

    const Settings settings;
    void* const context;

    void setDelegate(std::weak_ptr<VNCConnectionDelegate> delegate);

    // Hooks, set before connect(). A transport provider set after the transport exists is refused.
    void setSecurityTypeChooser(SecurityTypeChooser chooser);
    bool setTransportProvider(TransportProvider provider);
    void setTLSUpgradeProvider(TLSUpgradeProvider provider);

    void connect();
    void disconnect() { disconnect(nullptr); }
    void disconnect(std::exception_ptr error);
    void updateColorDepth(VNCColorDepth depth);

    // Input, callable from any thread: queued for the send loop in call order. Coordinates are
    // framebuffer pixels; they are limited to the framebuffer's width and height. With input
    // mode `none` nothing is queued, but the pressed-button set still changes.
    void keyDown(VNCKeyCode key);
    void keyUp(VNCKeyCode key);
    // With the key's XT scan code (0 when unknown), sent along with the symbol once the server has
    // confirmed QEMU extended key events and they are switched on.
    void keyDown(VNCKeyCode key, uint32_t xtScanCode);
    void keyUp(VNCKeyCode key, uint32_t xtScanCode);
    void mouseMove(uint16_t x, uint16_t y);
    void mouseButtonDown(VNCMouseButton button, uint16_t x, uint16_t y);
    void mouseButtonUp(VNCMouseButton button, uint16_t x, uint16_t y);
    // Each step presses and releases the wheel's button.
    void mouseWheel(VNCMouseWheel wheel, uint16_t x, uint16_t y, uint32_t steps);
    MousePointerButton mouseButtonState() const;

    // Asks the server to make its screen this size, as one screen. Sent once the server has shown
    // it takes such requests (a request made earlier waits for that; a newer one replaces it) and
    // only when the size differs from the current one. The answer comes to the delegate.
    void requestDesktopSize(uint16_t width, uint16_t height);
    // Whether the server is sending updates on its own right now.
    bool areContinuousUpdatesActive() const;

    ConnectionState connectionState() const;
    std::shared_ptr<VNCFramebuffer> framebuffer() const;
    std::optional<VNCSecurityMethod> negotiatedSecurityMethod() const;
    std::vector<uint32_t> offeredSecurityTypes() const;
    std::vector<uint32_t> offeredVeNCryptSubtypes() const;
    std::map<int32_t, uint64_t> rectanglesByEncoding() const;
    std::optional<std::string> desktopName() const;
    std::shared_ptr<VNCLogger> logger() const { return logger_; }

    // Queues a client-to-server message for the send loop.
    void enqueueMessage(VNCProtocol::VNCSendableMessage message);

    // The process-wide system alert sound played for the server's Bell; the application sets it.
    static void setSystemAlertHandler(std::function<void()> handler);

    // Called after each FramebufferUpdate message has been decoded, with its frame rectangles, on the
    // receive thread or the decode thread that finished it; one call at a time, in order. For tools
    // and benchmarks; the delegate already sees every region.
    void setFramebufferUpdateHandler(std::function<void(const std::vector<VNCProtocol::RectangleHeader>&)> handler);
    // True when the server's stream ended between messages rather than inside one.
    bool endedBetweenMessages() const { return !insideMessage_.load(); }

    // Waits until every message queued so far has been written, the connection has ended, or the
    // deadline has passed; returns whether the queue drained. For tools that end a session right
    // after queueing input.
    bool waitForSendQueueToDrain(std::chrono::steady_clock::time_point deadline);

    // The clipboard this connection shares when clipboard redirection is on: the general
    // clipboard and main queue installed when the connection was created.
    const std::shared_ptr<VNCClipboard>& clipboard() const { return clipboard_; }
    const std::shared_ptr<VNCClipboardMonitor>& clipboardMonitor() const { return clipboardMonitor_; }

    // VNCSecurityContext
    TransportNetworkConnection& securityConnection() override { return networkConnection(); }
    VNCLogger& securityLogger() override { return *logger_; }
    const VNCProtocol::ProtocolVersion& securityAgreedProtocolVersion() const override { return agreedProtocolVersion_; }
    const std::string& securityHostname() const override { return settings.hostname; }
    std::shared_ptr<VNCCredential> askDelegateForCredential(VNCAuthenticationType type) override;
    bool hasTLSUpgradeProvider() const override;
    std::shared_ptr<VNCTransport> upgradeTransport(std::shared_ptr<VNCTransport> transport,
                                                   const std::string& hostname) override;
    void setOfferedVeNCryptSubtypes(std::vector<uint32_t> subtypes) override;

    // VNCFramebufferDelegate
    void framebufferDidUpdateRegion(VNCFramebuffer& framebuffer, const VNCRegion& region) override;
    void framebufferDidChangeDesktopName(VNCFramebuffer& framebuffer, const std::string& name) override;
    void framebufferDidUpdateCursor(VNCFramebuffer& framebuffer, std::shared_ptr<const VNCCursor> cursor) override;
    void framebufferDidChangeSize(VNCFramebuffer& framebuffer, VNCSize size, std::vector<VNCScreen> screens) override;
    void framebufferDidReceiveDesktopLayout(VNCFramebuffer& framebuffer, uint16_t reason, uint16_t status, VNCSize size,
                                            const std::vector<VNCScreen>& screens) override;
    void framebufferDidConfirmExtendedKeyEvents(VNCFramebuffer& framebuffer) override;

    // VNCClipboardMonitorDelegate
    void clipboardMonitorDidChangeText(VNCClipboardMonitor& monitor, const std::string& text) override;
    bool clipboardMonitorDelegateIsConnected() const override;

    static constexpr VNCMainQueue::Seconds clipboardMonitoringInterval{0.5};
    static constexpr VNCMainQueue::Seconds clipboardMonitoringTolerance{0.15};

private:
    struct CredentialWait;

    VNCConnection(Settings settings, std::shared_ptr<VNCLogger> logger,
                  std::shared_ptr<VNCFramebufferAllocator> allocator, void* context);

    bool updateConnectionState(ConnectionState state);
    TransportNetworkConnection& networkConnection();
    void handleTransportState(const NetworkConnectionStatus& status);
    void cancelPathDeadline();
    void startHandshake();
    void runHandshakeTask();
    void runHandshake();
    void negotiateSecurity();
    void runSecurityType(VNCProtocol::SecurityType type);
    void readSecurityResult();
    VNCProtocol::SecurityType chooseSecurityType(const std::vector<uint32_t>& offered);
    void abandonCredentialWait();  // wakes a handshake waiting for a credential, which then fails
    void createFramebuffer(const VNCProtocol::ServerInit& serverInit);
    void replaceFramebuffer(VNCSize size, std::vector<VNCScreen> screens, const VNCProtocol::PixelFormat& format);
    void sendUpdateRequest();
    void didDecodeFramebufferUpdate(const std::vector<VNCProtocol::RectangleHeader>& rectangles);
    void handleEndOfContinuousUpdates();
    void handleFence(TransportNetworkConnection& connection);
    void enableContinuousUpdates();
    std::optional<VNCProtocol::VNCSendableMessage> desktopSizeRequestLocked() const;  // holds stateLock_
    void receiveLoop();
    void sendLoop();
    void applyServerCutText(VNCProtocol::ServerCutText message);
    void applyExtendedServerCutText(VNCProtocol::ServerCutText::ExtendedServerCutText message);
    void deliverServerText(std::string text);
    void enqueueKeyEvent(VNCKeyCode key, bool isDown, uint32_t xtScanCode);
    void enqueuePointerEvent(uint16_t x, uint16_t y);
    bool isDisconnectRequested() const { return disconnectRequested_.load(std::memory_order_acquire); }
    std::shared_ptr<VNCConnectionDelegate> delegate() const;
    void startThread(std::thread& slot, void (VNCConnection::*body)());

    std::shared_ptr<VNCLogger> logger_;
    std::shared_ptr<VNCFramebufferAllocator> framebufferAllocator_;

    mutable std::mutex delegateMutex_;
    std::weak_ptr<VNCConnectionDelegate> delegate_;

    mutable std::mutex hooksMutex_;
    SecurityTypeChooser securityTypeChooser_;
    TransportProvider transportProvider_;
    TLSUpgradeProvider tlsUpgradeProvider_;
    std::function<void(const std::vector<VNCProtocol::RectangleHeader>&)> framebufferUpdateHandler_;
    std::atomic<bool> insideMessage_{false};

    mutable std::mutex connectionStateLock_;
    ConnectionState connectionState_;
    bool hasBegunDisconnecting_ = false;

    std::atomic<bool> disconnectRequested_{false};
    std::mutex disconnectRequestedLock_;

    mutable std::mutex negotiatedSecurityMethodLock_;
    std::optional<VNCSecurityMethod> negotiatedSecurityMethod_;
    mutable std::mutex offeredSecurityTypesLock_;
    std::vector<uint32_t> offeredSecurityTypes_;
    mutable std::mutex offeredVeNCryptSubtypesLock_;
    std::vector<uint32_t> offeredVeNCryptSubtypes_;
    mutable std::mutex rectanglesByEncodingLock_;
    std::map<int32_t, uint64_t> rectanglesByEncoding_;

    std::mutex pathDeadlineLock_;
    std::shared_ptr<VNCWorkItem> pathDeadline_;

    std::shared_ptr<VNCDispatchQueue> queue_;

    std::mutex networkConnectionLock_;
    std::unique_ptr<TransportNetworkConnection> connection_;
    std::atomic<bool> hasCreatedConnection_{false};
    std::unique_ptr<VNCEncodingTable> encodings_;

    // Handshake results; written by the handshake thread before the loops start.
    const VNCProtocol::ProtocolVersion maxSupportedProtocolVersion_;
    std::optional<VNCProtocol::ProtocolVersion> serverProtocolVersion_;
    VNCProtocol::ProtocolVersion agreedProtocolVersion_;
    bool isTightSecurityEnabled_ = false;

    // Shared with the embedder's updateColorDepth().
    mutable std::mutex stateLock_;
    std::optional<VNCProtocol::PixelFormat> pixelFormat_;
    std::optional<VNCProtocol::PixelFormat> serverPixelFormat_;
    std::optional<std::string> desktopName_;
    bool incrementalUpdatesEnabled_ = false;
    bool areContinuousUpdatesSupported_ = false;
    bool areContinuousUpdatesEnabled_ = false;
    // Continuous updates were asked to stop for a pixel-format change, which waits for the
    // server's EndOfContinuousUpdates: updates already on their way use the old format.
    bool continuousUpdatesEndRequested_ = false;
    std::optional<VNCProtocol::PixelFormat> pendingPixelFormat_;
    // The server's layout as its last ExtendedDesktopSize rectangle gave it (which also shows that it
    // takes SetDesktopSize): the size, and the screen id a request keeps.
    std::optional<VNCSize> serverDesktopSize_;
    uint32_t serverScreenId_ = 0;
    std::optional<VNCSize> wantedDesktopSize_;
    std::shared_ptr<VNCFramebuffer> framebuffer_;

    std::mutex clientToServerMessageQueueLock_;
    std::condition_variable messageQueued_;
    std::deque<VNCProtocol::VNCSendableMessage> clientToServerMessageQueue_;
    bool isWritingMessage_ = false;  // the send loop holds a message taken from the queue
    std::condition_variable messageQueueDrained_;

    mutable std::mutex mouseButtonStateLock_;
    MousePointerButton mouseButtonStateStorage_;
    // Set once the server's version is known; Apple Remote Desktop (3.889) wants other modifier symbols.
    std::atomic<bool> isAppleRemoteDesktopServer_{false};
    std::atomic<bool> areExtendedKeyEventsConfirmed_{false};

    const std::shared_ptr<VNCClipboard> clipboard_;
    const std::shared_ptr<VNCMainQueue> mainQueue_;
    const std::shared_ptr<VNCClipboardMonitor> clipboardMonitor_;
    // Server text waiting for the main queue; a newer text replaces it, so a flood of cut text
    // holds at most one text in memory. Shared with the queued write, which outlives a session
    // that ends right after the text arrived.
    struct PendingServerText {
        std::mutex lock;
        std::optional<std::string> text;
    };
    const std::shared_ptr<PendingServerText> pendingServerText_ = std::make_shared<PendingServerText>();
    // The extended clipboard, once the server's caps have arrived: its flags and largest text
    // it takes unasked, and our latest text, kept for the server's request.
    std::mutex extendedClipboardLock_;
    std::optional<uint32_t> serverClipboardFlags_;
    uint64_t serverClipboardTextMaximum_ = 0;
    std::optional<std::string> localClipboardText_;

    std::mutex credentialWaitLock_;
    std::shared_ptr<CredentialWait> credentialWait_;

    std::atomic<bool> handshakeStarted_{false};
    std::mutex threadsLock_;
    std::thread handshakeThread_, receiveThread_, sendThread_;
};
