/*
 * Runs one SSH tunnel on a detached thread that owns the libssh session, and passes bytes between
 * that thread and engine threads through shared state under one mutex and condition variable.
 * openAndWait starts the thread and waits until the handshake settles, is abandoned, or passes the
 * deadline. The thread connects, checks the host key, signs in and opens a forwarding channel. It
 * then loops in exchange, moving one handed-over write at a time to the channel and reading into a
 * bounded inbound buffer. Other threads wake it through an eventfd, and shutting down the socket
 * frees it from blocking libssh calls.
 */
#include "SSH/SSHTunnelSession.h"

#include "SSH/SSHTunnelTransport.h"
#include "Transport/VNCNetworkError.h"

#include <libssh/libssh.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Counts threads from their start in openAndWait until run() returns, so it includes threads still
// tearing down after their caller has given up.
std::atomic<int> runningThreads{0};

void initialiseLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

// Offers the password once. A second request means the server refused it, and it is never sent again.
class PasswordAuthenticator {
public:
    explicit PasswordAuthenticator(const std::string& password) : password_(password) {}

    // The password to offer for the methods the server accepts, or none (authentication has failed).
    const std::string* next(int acceptedMethods) {
        // exchange marks the password as offered on the first call even when it is not returned,
        // so every later call gives none.
        const bool offeredAlready = std::exchange(offered_, true);
        if ((acceptedMethods & SSH_AUTH_METHOD_PASSWORD) == 0 || offeredAlready) return nullptr;
        return &password_;
    }

private:
    // A reference: handshake() passes the session's own password_, which outlives the
    // authenticator.
    const std::string& password_;
    bool offered_ = false;
};

// Builds "<type> <Base64>" text for SSHHostKey. An export failure gives an empty string, which has
// no fingerprint and so ends as an unreadable key.
std::string openSSHText(ssh_key key) {
    char* blob = nullptr;
    if (ssh_pki_export_pubkey_base64(key, &blob) != SSH_OK || !blob) return {};
    const char* type = ssh_key_type_to_char(ssh_key_type(key));
    std::string text = std::string(type ? type : "") + " " + blob;
    ssh_string_free_char(blob);
    return text;
}

}  // namespace

SSHTunnelSession::SSHTunnelSession(SSHTunnelDestination destination, std::string password, SSHHostKeyPolicy policy,
                                   double timeout)
    : destination_(std::move(destination)),
      password_(std::move(password)),
      policy_(std::move(policy)),
      deadline_(std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeout))),
      scratch_(receiveChunk),
      inbound_(inboundCapacity) {
    // Non-blocking, so wake() and drainWake() never block. The eventfd counter collapses several
    // wakes into one read.
    wakeDescriptor_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor_ < 0) throw VNCNetworkError::posix(errno);
}

SSHTunnelSession::~SSHTunnelSession() {
    if (wakeDescriptor_ >= 0) ::close(wakeDescriptor_);
}

int SSHTunnelSession::activeThreads() { return runningThreads.load(); }

// ---- Caller of open()

void SSHTunnelSession::openAndWait(const std::shared_ptr<CancellationToken>& cancellation) {
    initialiseLibraryOnce();
    // The thread is counted before it starts, so activeThreads never misses it. If creating the
    // thread throws, the count is undone.
    runningThreads.fetch_add(1);
    try {
        // The thread holds a shared_ptr, so the session lives until run() returns, even after the
        // caller drops it.
        std::thread([self = shared_from_this()] {
            self->run();
            runningThreads.fetch_sub(1);
        }).detach();
    } catch (...) {
        runningThreads.fetch_sub(1);
        throw;
    }

    CancellationToken::Registration registration;
    if (cancellation) {
        // The callback holds only a weak reference, so a cancellation that arrives after the
        // session is gone does nothing.
        registration = cancellation->onCancel([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->abandon(std::make_exception_ptr(OperationCancelled()));
        });
    }

    std::exception_ptr failure;
    {
        std::unique_lock lock(mutex_);
        // The predicate covers spurious wake-ups. The wait ends on success or failure of the
        // handshake, on abandonment, or at the deadline.
        changed_.wait_until(lock, deadline_, [&] { return handshakeSettled_ || abandoned_; });
        // The failure is taken out, not shared: the tunnel's thread may drop the session at any moment.
        if (handshakeSettled_) {
            failure = std::exchange(handshakeError_, nullptr);
        } else {
            // Reaching the deadline counts as abandonment with timedOut, unless a cancellation
            // already set its own reason.
            if (!abandoned_) {
                abandoned_ = true;
                abandonReason_ = std::make_exception_ptr(SSHTunnel::Failure::make(SSHTunnel::Failure::Kind::timedOut));
            }
            failure = std::exchange(abandonReason_, nullptr);
        }
    }
    if (failure) {
        // On failure, the tunnel's thread is woken and its socket shut down, so it notices the
        // abandonment and ends.
        interrupt();
        std::rethrow_exception(failure);
    }
}

void SSHTunnelSession::abandon(std::exception_ptr reason) {
    {
        std::lock_guard lock(mutex_);
        // Once the handshake has settled, the caller already has its outcome, so a later
        // abandonment is ignored.
        if (handshakeSettled_ || abandoned_) return;
        abandoned_ = true;
        abandonReason_ = std::move(reason);
    }
    changed_.notify_all();
    interrupt();
}

// Wakes the tunnel's thread out of any wait or blocking libssh call.
void SSHTunnelSession::interrupt() {
    std::shared_ptr<GuardedDescriptor> socket;
    {
        std::lock_guard lock(mutex_);
        // socket_ is copied under the lock, and the shutdown happens outside it.
        socket = socket_;
    }
    wake();
    if (socket) socket->shutdownBothWays();
}

void SSHTunnelSession::wake() {
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeDescriptor_, &one, sizeof one);
}

void SSHTunnelSession::drainWake() {
    uint64_t count;
    [[maybe_unused]] auto got = ::read(wakeDescriptor_, &count, sizeof count);
}

// ---- The tunnel's thread

void SSHTunnelSession::run() {
    try {
        handshake();
        {
            std::lock_guard lock(mutex_);
            // Setting handshakeSettled_ under the same lock that abandon() checks means at least
            // one side always sees the other. Either abandon() returns early, or this line throws.
            if (abandoned_) throw Abandoned();
            handshakeSettled_ = true;
        }
        // ready is published before exchange starts, so engines can begin reading and writing.
        box_.update(VNCTransportState::ready());
        changed_.notify_all();
        exchange();
    } catch (const Abandoned&) {
    } catch (const SSHTunnel::Failure& failure) {
        // A copy of its own for the caller, so this thread keeps no share in what the caller throws.
        settleHandshake(std::make_exception_ptr(failure));
    } catch (const SSHKnownHostsFile::Failure& failure) {
        settleHandshake(std::make_exception_ptr(failure));
    } catch (...) {
        // Any other exception is passed to the caller as it is.
        settleHandshake(std::current_exception());
    }
    // teardown runs on every path, whether or not the handshake succeeded.
    teardown();
}

void SSHTunnelSession::settleHandshake(std::exception_ptr failure) {
    {
        std::lock_guard lock(mutex_);
        // Ignored after abandonment, because the caller already threw its own reason. Also ignored
        // once the handshake has settled, since later channel errors go through endWith.
        if (abandoned_ || handshakeSettled_) return;
        handshakeSettled_ = true;
        handshakeError_ = std::move(failure);
    }
    changed_.notify_all();
}

void SSHTunnelSession::throwIfAbandoned() {
    std::lock_guard lock(mutex_);
    if (abandoned_) throw Abandoned();
}

void SSHTunnelSession::throwLibraryFailure() {
    throwIfAbandoned();
    // Abandonment takes priority. A closed session is reported as closed during the handshake, and
    // any other library error as forwarding refused with libssh's message.
    if ((ssh_get_status(session_) & (SSH_CLOSED | SSH_CLOSED_ERROR)) != 0) {
        throw SSHTunnel::Failure::make(SSHTunnel::Failure::Kind::closedDuringHandshake);
    }
    throw SSHTunnel::Failure::forwardingRefused(ssh_get_error(session_));
}

// A non-blocking TCP connect bounded by the deadline, which interrupt() can end at any time.
int SSHTunnelSession::connectSocket() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* addresses = nullptr;
    const std::string service = std::to_string(destination_.sshPort);
    const int resolved = ::getaddrinfo(destination_.sshHost.c_str(), service.c_str(), &hints, &addresses);
    // errno is saved straight after getaddrinfo, before throwIfAbandoned can change it, because an
    // EAI_SYSTEM result needs it.
    const int resolverErrno = errno;
    throwIfAbandoned();
    if (resolved != 0) {
        throw SSHTunnel::Failure::unreachable(VNCNetworkError::dns(resolved, resolverErrno).what());
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(addresses, &::freeaddrinfo);

    // Each failed address overwrites this value, so the error from the last address tried is the
    // one reported.
    int lastError = ETIMEDOUT;
    for (auto* address = addresses; address; address = address->ai_next) {
        const int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                address->ai_protocol);
        if (fd < 0) {
            lastError = errno;
            continue;
        }
        int result = ::connect(fd, address->ai_addr, address->ai_addrlen);
        int error = result == 0 ? 0 : errno;
        // A non-blocking connect reports EINPROGRESS. The loop polls for writability and then
        // reads the outcome from SO_ERROR, where 0 means connected.
        while (error == EINPROGRESS) {
            const auto remaining =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            // The deadline is shared by every address.
            if (remaining.count() <= 0) {
                error = ETIMEDOUT;
                break;
            }
            pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeDescriptor_, POLLIN, 0}};
            const int ready = ::poll(fds, 2, static_cast<int>(remaining.count()));
            if (ready < 0 && errno == EINTR) continue;
            // A wake-up here means interrupt() was called. throwIfAbandoned ends the connect if
            // the session has been abandoned.
            if (fds[1].revents != 0) {
                ::close(fd);
                throwIfAbandoned();
                drainWake();
                continue;
            }
            // When poll times out, the loop recomputes the remaining time, which then reports
            // ETIMEDOUT.
            if (ready <= 0) continue;
            socklen_t length = sizeof error;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        if (error == 0) return fd;
        ::close(fd);
        lastError = error;
        // A timeout stops trying further addresses, because no time is left for them.
        if (error == ETIMEDOUT) break;
    }
    throwIfAbandoned();
    throw SSHTunnel::Failure::unreachable(VNCNetworkError::posix(lastError).what());
}

void SSHTunnelSession::handshake() {
    using Failure = SSHTunnel::Failure;
    const int fd = connectSocket();
    // Publishing the socket in socket_ lets interrupt() and stop() on other threads reach it.
    auto socket = std::make_shared<GuardedDescriptor>(fd);
    {
        std::lock_guard lock(mutex_);
        socket_ = socket;
    }
    throwIfAbandoned();  // an interrupt() that came before socket_ was set did not shut it down

    session_ = ssh_new();
    if (!session_) throw Failure::forwardingRefused("The SSH library could not create a session.");
    // libssh gets a duplicate descriptor, so the original, held by the GuardedDescriptor, stays
    // open for shutdown calls from other threads.
    const int libraryDescriptor = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);  // libssh closes its own copy
    if (libraryDescriptor < 0) throw Failure::unreachable(VNCNetworkError::posix(errno).what());
    const unsigned int port = destination_.sshPort;
    const auto remaining = std::chrono::duration<double>(deadline_ - std::chrono::steady_clock::now()).count();
    // libssh takes whole seconds, so the remaining time is rounded up with a minimum of 1. For
    // example, 0.2 s left gives 1, and a deadline already past also gives 1.
    const long seconds = std::max(1L, static_cast<long>(std::ceil(remaining)));
    const int processConfig = 0;
    ssh_options_set(session_, SSH_OPTIONS_FD, &libraryDescriptor);
    ssh_options_set(session_, SSH_OPTIONS_HOST, destination_.sshHost.c_str());
    ssh_options_set(session_, SSH_OPTIONS_PORT, &port);
    ssh_options_set(session_, SSH_OPTIONS_USER, destination_.username.c_str());
    ssh_options_set(session_, SSH_OPTIONS_TIMEOUT, &seconds);
    // Host keys are checked against our own record only; the user's ssh configuration stays out of it.
    ssh_options_set(session_, SSH_OPTIONS_PROCESS_CONFIG, &processConfig);
    ssh_options_set(session_, SSH_OPTIONS_KNOWNHOSTS, "/dev/null");
    ssh_options_set(session_, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null");

    // ssh_connect blocks. interrupt() ends it by shutting down the socket, and throwLibraryFailure
    // then reports the abandonment rather than the socket error.
    if (ssh_connect(session_) != SSH_OK) throwLibraryFailure();

    ssh_key key = nullptr;
    if (ssh_get_server_publickey(session_, &key) != SSH_OK || !key) {
        throwIfAbandoned();
        throw Failure::make(Failure::Kind::hostKeyUnreadable);
    }
    const std::string presented = openSSHText(key);
    ssh_key_free(key);
    // May wait for the user; the caller's deadline keeps running meanwhile.
    const auto acceptance = policy_.evaluate(destination_.sshHost, destination_.sshPort, presented);
    // After a possibly long decide, a timeout or cancellation that happened in the meantime wins
    // over the user's answer.
    throwIfAbandoned();
    switch (acceptance) {
    case SSHHostKeyPolicy::Acceptance::accepted: break;
    case SSHHostKeyPolicy::Acceptance::unreadable: throw Failure::make(Failure::Kind::hostKeyUnreadable);
    case SSHHostKeyPolicy::Acceptance::refused: throw Failure::make(Failure::Kind::hostKeyRejected);
    }

    PasswordAuthenticator authenticator(password_);
    // Starts with the "none" method, to learn whether sign-in is needed at all and which methods
    // the server accepts.
    int result = ssh_userauth_none(session_, nullptr);
    while (result != SSH_AUTH_SUCCESS) {
        // An error or SSH_AUTH_AGAIN ends the handshake. A denied or partial result goes on to
        // offer the password.
        if (result == SSH_AUTH_ERROR || result == SSH_AUTH_AGAIN) throwLibraryFailure();
        const std::string* password = authenticator.next(ssh_userauth_list(session_, nullptr));
        throwIfAbandoned();
        // A server that does not list password, or a second denial, gives authenticationFailed.
        if (!password) throw Failure::make(Failure::Kind::authenticationFailed);
        result = ssh_userauth_password(session_, nullptr, password->c_str());
    }

    channel_ = ssh_channel_new(session_);
    if (!channel_) throwLibraryFailure();
    if (ssh_channel_open_forward(channel_, destination_.targetHost.c_str(), destination_.targetPort, "0.0.0.0", 0) !=
        SSH_OK) {
        throwLibraryFailure();
    }
}

void SSHTunnelSession::exchange() {
    // This is the descriptor libssh owns, and it is polled for channel traffic.
    const int fd = ssh_get_fd(session_);
    for (;;) {
        // A write handed over by an engine thread.
        const uint8_t* data = nullptr;
        size_t length = 0;
        size_t room = 0;
        {
            std::lock_guard lock(mutex_);
            if (stopRequested_) return;
            // Only one write is in flight at a time. writeTaken_ keeps it from being taken twice
            // and tells stop() the data is in use.
            if (writeRequested_ && !writeTaken_) {
                writeTaken_ = true;
                data = writeData_;
                length = writeLength_;
            }
            room = inboundCapacity - (inboundEnd_ - inboundStart_);
        }
        if (data) {
            // This call may block waiting for the peer's window, which is why stop() shuts down
            // the socket. A short count is a failure: a closed channel reports closed, anything
            // else a library error.
            const int written = ssh_channel_write(channel_, data, static_cast<uint32_t>(length));
            std::exception_ptr error;
            if (written != static_cast<int>(length)) {
                error = ssh_channel_is_closed(channel_)
                            ? std::make_exception_ptr(SSHTunnelTransport::Failure::make(SSHTunnelTransport::Failure::Kind::closed))
                            : std::make_exception_ptr(SSHLibraryError(ssh_get_error(session_)));
            }
            {
                std::lock_guard lock(mutex_);
                writeDone_ = true;
                writeError_ = error;
            }
            changed_.notify_all();
            continue;
        }

        // Take what the channel has, as far as the inbound buffer has room.
        while (room >= receiveChunk) {
            const int count = ssh_channel_read_nonblocking(channel_, scratch_.data(), receiveChunk, 0);
            if (count > 0) {
                {
                    std::lock_guard lock(mutex_);
                    // Data is compacted to the front only when appending would pass the end. The
                    // free-space check guarantees it then fits. For example, with capacity 10,
                    // start 6, end 9 and count 4, three bytes move to 0 and end becomes 7.
                    if (inboundEnd_ + static_cast<size_t>(count) > inboundCapacity) {
                        std::memmove(inbound_.data(), inbound_.data() + inboundStart_, inboundEnd_ - inboundStart_);
                        inboundEnd_ -= inboundStart_;
                        inboundStart_ = 0;
                    }
                    std::memcpy(inbound_.data() + inboundEnd_, scratch_.data(), static_cast<size_t>(count));
                    inboundEnd_ += static_cast<size_t>(count);
                    room = inboundCapacity - (inboundEnd_ - inboundStart_);
                }
                changed_.notify_all();
                continue;
            }
            // A count of 0 is normal unless the channel is at end of file or closed. SSH_EOF and
            // those cases both end the channel as closed.
            if (count == SSH_EOF || (count == 0 && (ssh_channel_is_eof(channel_) || ssh_channel_is_closed(channel_)))) {
                endWith(std::make_exception_ptr(SSHTunnelTransport::Failure::make(SSHTunnelTransport::Failure::Kind::closed)));
                return;
            }
            if (count < 0) {
                endWith(std::make_exception_ptr(SSHLibraryError(ssh_get_error(session_))));
                return;
            }
            break;  // nothing more for now
        }

        short events = 0;
        {
            std::lock_guard lock(mutex_);
            // With no room for a chunk, the socket is not polled for input. read() wakes this
            // thread once it frees enough space.
            waitingForRoom_ = room < receiveChunk;
            if (!waitingForRoom_) events |= POLLIN;
            // A write that arrived during the reads sends the loop round again instead of waiting
            // in poll.
            if (writeRequested_ && !writeTaken_) continue;
        }
        // POLLOUT is asked for only when libssh has output queued; otherwise poll would return at
        // once on a writable socket.
        if ((ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0) events |= POLLOUT;
        pollfd fds[2] = {{fd, events, 0}, {wakeDescriptor_, POLLIN, 0}};
        // No timeout: the thread sleeps until the socket or the eventfd is ready.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
            endWith(std::make_exception_ptr(VNCNetworkError::posix(errno)));
            return;
        }
        if (fds[1].revents != 0) drainWake();
        if ((fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0 && (events & POLLIN) == 0) {
            // Let libssh send what it has queued (window adjustments) or notice the socket's end.
            if (ssh_blocking_flush(session_, 0) == SSH_ERROR) {
                endWith(std::make_exception_ptr(SSHLibraryError(ssh_get_error(session_))));
                return;
            }
        }
    }
}

// The channel failed or closed: reads and writes fail from now on, and the engine hears `failed`.
void SSHTunnelSession::endWith(std::exception_ptr terminal) {
    {
        std::lock_guard lock(mutex_);
        // The first terminal error wins, and later calls report that first one.
        if (!terminal_) terminal_ = terminal;
        terminal = terminal_;
    }
    changed_.notify_all();
    box_.update(VNCTransportState::failed(terminal));
}

void SSHTunnelSession::teardown() {
    if (session_) {
        // Best effort, without waiting on a peer that has stopped reading.
        ssh_set_blocking(session_, 0);
        if (channel_) {
            ssh_channel_close(channel_);
            ssh_channel_free(channel_);
            channel_ = nullptr;
        }
        ssh_disconnect(session_);
        ssh_free(session_);
        session_ = nullptr;
    }
    std::shared_ptr<GuardedDescriptor> socket;
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        // If the thread ended without a terminal error (after a handshake failure or abandonment),
        // closed is set, so reads and writes fail from now on.
        if (!terminal_) terminal_ = std::make_exception_ptr(SSHTunnelTransport::Failure::make(SSHTunnelTransport::Failure::Kind::closed));
        // A write that was posted but never finished completes with the terminal error, so
        // writePiece stops waiting.
        if (writeRequested_ && !writeDone_) {
            writeDone_ = true;
            writeError_ = terminal_;
        }
        socket = std::move(socket_);
    }
    changed_.notify_all();
    // socket_ was moved out under the lock, so interrupt() and stop() no longer reach it.
    if (socket) socket->release();
}

// ---- Engine threads

size_t SSHTunnelSession::read(size_t minimumLength, size_t maximumLength, uint8_t* buffer) {
    using Failure = SSHTunnelTransport::Failure;
    // A minimum of zero, after it is clamped to the maximum, returns 0 at once without touching
    // the buffer.
    minimumLength = std::min(minimumLength, maximumLength);
    if (minimumLength < 1) return 0;

    std::unique_lock lock(mutex_);
    // Only one read runs at a time. The guard below clears readPending_ on every exit, exceptions
    // included.
    if (readPending_) throw Failure::make(Failure::Kind::concurrentRead);
    readPending_ = true;
    struct PendingRead {
        bool& flag;
        ~PendingRead() { flag = false; }
    } pending{readPending_};

    for (;;) {
        if (stopRequested_) throw Failure::make(Failure::Kind::closed);
        const size_t available = inboundEnd_ - inboundStart_;
        // Returns as soon as minimumLength bytes are buffered, taking up to maximumLength. For
        // example, with a minimum of 4, a maximum of 100 and 30 bytes buffered, it returns 30.
        if (available >= minimumLength) {
            const size_t count = std::min(maximumLength, available);
            std::memcpy(buffer, inbound_.data() + inboundStart_, count);
            inboundStart_ += count;
            // An emptied buffer resets both offsets to the front, so later appends do not need to
            // compact.
            if (inboundStart_ == inboundEnd_) inboundStart_ = inboundEnd_ = 0;
            // Wakes the tunnel's thread only if it stopped polling for input and a full chunk now
            // fits.
            const bool wakeTunnel = waitingForRoom_ && inboundCapacity - (inboundEnd_ - inboundStart_) >= receiveChunk;
            if (wakeTunnel) waitingForRoom_ = false;
            lock.unlock();
            if (wakeTunnel) wake();
            return count;
        }
        // After the channel has ended, an empty buffer reports the terminal error. Buffered bytes
        // short of minimumLength are reported as truncated.
        if (terminal_) {
            if (available == 0) std::rethrow_exception(terminal_);
            throw Failure::truncated(available, minimumLength);
        }
        changed_.wait(lock);
    }
}

void SSHTunnelSession::writePiece(const uint8_t* data, size_t length) {
    using Failure = SSHTunnelTransport::Failure;
    std::unique_lock lock(mutex_);
    if (stopRequested_) throw Failure::make(Failure::Kind::closed);
    if (terminal_) std::rethrow_exception(terminal_);
    // The data is borrowed, not copied. The caller's buffer must stay valid until this call
    // returns, which the wait below ensures.
    writeData_ = data;
    writeLength_ = length;
    writeRequested_ = true;
    writeTaken_ = false;
    writeDone_ = false;
    writeError_ = nullptr;
    lock.unlock();
    wake();
    lock.lock();
    // The tunnel's thread may be using `data` until it says it is done, so wait for that even on stop.
    changed_.wait(lock, [&] { return writeDone_ || (finished_ && !writeTaken_); });
    writeRequested_ = false;
    // If the thread finished before taking the write, the terminal error is reported.
    const auto error = writeDone_ ? writeError_ : terminal_;
    if (error) std::rethrow_exception(error);
}

void SSHTunnelSession::stop() {
    bool writing;
    std::shared_ptr<GuardedDescriptor> socket;
    {
        std::lock_guard lock(mutex_);
        if (stopRequested_) return;
        stopRequested_ = true;
        // Only a write the tunnel's thread has taken and not finished can be stuck inside libssh.
        writing = writeTaken_ && !writeDone_;
        socket = socket_;
    }
    changed_.notify_all();
    wake();
    // A write waiting for the peer's window would not see the wake-up; ending the socket frees it.
    if (writing && socket) socket->shutdownBothWays();
}
