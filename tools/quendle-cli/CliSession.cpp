#include "CliSession.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

std::shared_ptr<CliSession> CliSession::create(VNCConnectionSettings settings, std::shared_ptr<VNCLogger> logger) {
    auto connection = VNCConnection::create(std::move(settings), std::move(logger));
    auto session = std::shared_ptr<CliSession>(new CliSession(connection));
    connection->setDelegate(session);
    std::weak_ptr<CliSession> weak = session;
    connection->setFramebufferUpdateHandler([weak](const std::vector<VNCProtocol::RectangleHeader>&) {
        if (auto self = weak.lock()) self->updateDidFinish();
    });
    return session;
}

bool CliSession::hasEnded() const {
    std::lock_guard lock(mutex_);
    return finalState_.has_value();
}

std::optional<std::chrono::steady_clock::time_point> CliSession::framebufferCreatedAt() const {
    std::lock_guard lock(mutex_);
    return framebufferCreatedAt_;
}

VNCConnectionState CliSession::finalState() const {
    std::lock_guard lock(mutex_);
    return finalState_.value_or(VNCConnectionState{});
}

bool CliSession::waitForCompleteFramebuffer(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return complete_ || finalState_; });
    return complete_;
}

bool CliSession::waitForEnd(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [&] { return finalState_.has_value(); });
}

void CliSession::connectionStateDidChange(VNCConnection&, const VNCConnectionState& state) {
    if (state.status != VNCConnectionStatus::disconnected) return;
    {
        std::lock_guard lock(mutex_);
        finalState_ = state;
    }
    changed_.notify_all();
}

std::optional<std::string> promptOnTerminal(const std::string& prompt, bool echo) {
    int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    [[maybe_unused]] auto written = ::write(fd, prompt.data(), prompt.size());
    termios saved{};
    const bool isTerminal = ::tcgetattr(fd, &saved) == 0;
    if (isTerminal && !echo) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    if (isTerminal && !echo) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
        [[maybe_unused]] auto newline = ::write(fd, "\n", 1);
    }
    ::close(fd);
    return line;
}

void CliSession::connectionCredentialFor(VNCConnection&, VNCAuthenticationType type,
                                         std::function<void(std::shared_ptr<VNCCredential>)> completion) {
    std::optional<std::string> password;
    if (const char* fromEnvironment = std::getenv("QUENDLE_PASSWORD")) password = fromEnvironment;
    std::optional<std::string> username;
    if (requiresUsername(type)) {
        if (const char* fromEnvironment = std::getenv("QUENDLE_USERNAME")) username = fromEnvironment;
        if (!username) username = promptOnTerminal("User name: ", true);
    }
    if (!password) password = promptOnTerminal("Password: ", false);
    if (!password || (requiresUsername(type) && !username)) return completion(nullptr);
    if (requiresUsername(type)) {
        return completion(std::make_shared<VNCUsernamePasswordCredential>(*username, *password));
    }
    completion(std::make_shared<VNCPasswordCredential>(*password));
}

void CliSession::resetCoverage(const std::shared_ptr<VNCFramebuffer>& framebuffer) {
    std::lock_guard lock(mutex_);
    coveredFramebuffer_ = framebuffer;
    const auto size = framebuffer->size();
    covered_.assign(size_t(size.width) * size.height, 0);
    uncovered_ = covered_.size();
}

void CliSession::connectionDidCreateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& framebuffer) {
    {
        std::lock_guard lock(mutex_);
        framebufferCreatedAt_ = std::chrono::steady_clock::now();
    }
    resetCoverage(framebuffer);
}

void CliSession::connectionDidResizeFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& framebuffer) {
    resetCoverage(framebuffer);
}

void CliSession::connectionDidUpdateFramebuffer(VNCConnection&, const std::shared_ptr<VNCFramebuffer>& framebuffer,
                                                uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    std::lock_guard lock(mutex_);
    if (framebuffer != coveredFramebuffer_ || uncovered_ == 0) return;
    const size_t stride = framebuffer->size().width;
    const size_t bottom = std::min<size_t>(size_t(y) + height, framebuffer->size().height);
    const size_t right = std::min<size_t>(size_t(x) + width, stride);
    if (right <= x) return;
    for (size_t row = y; row < bottom; ++row) {
        uint8_t* line = covered_.data() + row * stride;
        uncovered_ -= size_t(std::count(line + x, line + right, uint8_t(0)));
        std::fill(line + x, line + right, uint8_t(1));
    }
}

void CliSession::updateDidFinish() {
    {
        std::lock_guard lock(mutex_);
        if (coveredFramebuffer_ && uncovered_ == 0) complete_ = true;
    }
    changed_.notify_all();
}
