#include "SSH/SSHKnownHostsFile.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string randomUUID() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        for (auto& byte : bytes) byte = static_cast<unsigned char>(std::rand());
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// Writes `bytes` to a fresh 0600 file at `path` and syncs it.
bool writeSynced(const std::filesystem::path& path, const std::string& bytes, mode_t permissions) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, permissions);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, permissions) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool readWhole(const std::filesystem::path& path, std::string& contents) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        contents.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

void syncDirectory(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

SSHKnownHostsFile::Failure::Failure(Kind kind) : kind_(kind) {}

SSHKnownHostsFile::Failure SSHKnownHostsFile::Failure::unreadable(std::string path) {
    Failure f(Kind::unreadable);
    f.path_ = std::move(path);
    f.finish();
    return f;
}

SSHKnownHostsFile::Failure SSHKnownHostsFile::Failure::unwritable(std::string path) {
    Failure f(Kind::unwritable);
    f.path_ = std::move(path);
    f.finish();
    return f;
}

SSHKnownHostsFile::Failure SSHKnownHostsFile::Failure::unsupportedVersion(int found, int supported) {
    Failure f(Kind::unsupportedVersion);
    f.found_ = found;
    f.supported_ = supported;
    f.finish();
    return f;
}

SSHKnownHostsFile::Failure SSHKnownHostsFile::Failure::noApplicationSupportDirectory() {
    Failure f(Kind::noApplicationSupportDirectory);
    f.finish();
    return f;
}

void SSHKnownHostsFile::Failure::finish() {
    switch (kind_) {
    case Kind::unreadable:
        text_ = "The record of known SSH hosts could not be read, so this connection cannot be checked against it. (" +
                path_ + ")";
        break;
    case Kind::unwritable:
        text_ = "The record of known SSH hosts could not be written, so this host was not remembered. (" + path_ + ")";
        break;
    case Kind::unsupportedVersion:
        text_ = "The record of known SSH hosts was written by a newer version of this app and has been left untouched. "
                "(File version " +
                std::to_string(found_) + "; this app reads " + std::to_string(supported_) + ".)";
        break;
    case Kind::noApplicationSupportDirectory:
        text_ = "Known SSH host keys cannot be reached, because this computer has no data folder ($XDG_DATA_HOME or "
                "~/.local/share) available to the app.";
        break;
    }
}

SSHKnownHostsFile SSHKnownHostsFile::inDefaultLocation(const std::string& directoryName, const std::string& fileName) {
    std::filesystem::path base;
    if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
        base = dataHome;
    } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        throw Failure::noApplicationSupportDirectory();
    }
    return SSHKnownHostsFile(base / directoryName / fileName);
}

SSHKnownHosts SSHKnownHostsFile::load() const {
    std::error_code error;
    if (!std::filesystem::exists(url_, error) && !error) return SSHKnownHosts();

    std::string contents;
    if (!readWhole(url_, contents)) throw Failure::unreadable(url_.string());

    SSHKnownHosts record;
    try {
        const auto document = nlohmann::json::parse(contents);
        const auto& version = document.at("version");
        const auto& keys = document.at("keys");
        if (!version.is_number_integer() || !keys.is_object()) throw Failure::unreadable(url_.string());
        const auto found = version.get<int64_t>();
        if (found > SSHKnownHosts::currentVersion) {
            throw Failure::unsupportedVersion(found > INT32_MAX ? INT32_MAX : static_cast<int>(found),
                                              SSHKnownHosts::currentVersion);
        }
        record.version = static_cast<int>(found);
        for (const auto& [name, entry] : keys.items()) {
            const auto& text = entry.at("openSSH");
            if (!text.is_string()) throw Failure::unreadable(url_.string());
            record.keys.insert_or_assign(name, SSHHostKey(text.get<std::string>()));
        }
    } catch (const Failure&) {
        throw;
    } catch (const std::exception&) {
        throw Failure::unreadable(url_.string());
    }
    return record;
}

void SSHKnownHostsFile::save(const SSHKnownHosts& knownHosts) const {
    const auto directory = url_.parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(directory, ignored);

    nlohmann::json keys = nlohmann::json::object();
    for (const auto& [name, key] : knownHosts.keys) keys[name] = {{"openSSH", key.openSSH()}};
    const nlohmann::json document = {{"version", knownHosts.version}, {"keys", keys}};
    const std::string bytes = document.dump(2) + "\n";  // object keys come out sorted

    const auto temporary = directory / ("." + randomUUID() + ".tmp");
    if (!writeSynced(temporary, bytes, filePermissions) || ::rename(temporary.c_str(), url_.c_str()) != 0) {
        ::unlink(temporary.c_str());
        throw Failure::unwritable(url_.string());
    }
    syncDirectory(directory);
}

std::optional<mode_t> SSHKnownHostsFile::currentPermissions() const {
    struct stat info {};
    if (::stat(url_.c_str(), &info) != 0) return std::nullopt;
    return info.st_mode & 07777;
}
