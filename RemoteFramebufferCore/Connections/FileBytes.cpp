/*
 * Reads and writes whole files through raw POSIX calls and turns each failure into
 * std::system_error carrying errno. A private Descriptor owns each open file, so early throws
 * still close it. writeDurably removes its target again on any failure after the open. The folder
 * helpers are noexcept and ignore their errors.
 */
#include "Connections/FileBytes.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileBytes {

namespace {

// Keeps the errno value as the error code, and `what` names the failing call, such as "open".
[[noreturn]] void fail(int error, const char* what) { throw std::system_error(error, std::generic_category(), what); }

// Sole owner of a descriptor; copying is deleted so only one object ever closes it.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and reports the error, which for some file systems is where a failed write shows.
    int close() {
        const int result = ::close(fd_);
        // Marking it -1 makes the destructor skip a second close of the same number.
        fd_ = -1;
        return result;
    }

private:
    int fd_;
};

}  // namespace

std::optional<Bytes> readIfPresent(const std::filesystem::path& path) {
    int fd;
    // A signal can interrupt open with EINTR, so it is retried.
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A missing file, or a missing folder on the way, gives none; errors such as EACCES throw.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail(errno, "open");
    }
    Descriptor file(fd);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) fail(errno, "fstat");
    Bytes bytes;
    // Only a regular file's size is reliable enough to reserve. The loop still reads until end of
    // file, so a size that changes does not cut the read short.
    if (S_ISREG(status.st_mode) && status.st_size > 0) bytes.reserve(static_cast<size_t>(status.st_size));
    uint8_t chunk[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), chunk, sizeof chunk);
        if (count < 0) {
            if (errno == EINTR) continue;
            fail(errno, "read");
        }
        if (count == 0) break;
        // Short reads are normal; each chunk is appended, and only a count of 0 ends the loop.
        bytes.insert(bytes.end(), chunk, chunk + count);
    }
    return bytes;
}

void writeDurably(const std::filesystem::path& path, std::span<const uint8_t> bytes, mode_t mode, bool exclusive) {
    // O_EXCL makes open fail on an existing file, O_TRUNC empties it, and O_NOFOLLOW fails on a
    // symbolic link at the path.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (exclusive ? O_EXCL : O_TRUNC);
    int fd;
    do fd = ::open(path.c_str(), flags, mode);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) fail(errno, "open");
    Descriptor file(fd);
    const auto failAndRemove = [&](const char* what) {
        // errno is saved first because close and unlink may overwrite it.
        const int error = errno;
        file.close();
        ::unlink(path.c_str());
        fail(error, what);
    };
    // The mode given to open() is narrowed by the umask, and a replaced file keeps its old mode.
    if (::fchmod(file.get(), mode) != 0) failAndRemove("fchmod");
    size_t written = 0;
    // write may accept fewer bytes than asked, so the loop resumes from `written` until every byte
    // is out.
    while (written < bytes.size()) {
        const ssize_t count = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            failAndRemove("write");
        }
        written += static_cast<size_t>(count);
    }
    // Without this, a power cut soon after a rename can leave an empty file in the document's place.
    if (::fsync(file.get()) != 0) failAndRemove("fsync");
    // The error is not routed through failAndRemove, because that would close the already closed
    // descriptor again.
    if (file.close() != 0) {
        const int error = errno;
        ::unlink(path.c_str());
        fail(error, "close");
    }
}

void syncFolder(const std::filesystem::path& folder) noexcept {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Parents are created before the folder, from the top down. The recursion stops at an existing
// folder, at the root (whose parent is itself), or at the empty parent of a relative path such as
// "a".
void createFolders(const std::filesystem::path& folder) noexcept {
    if (folder.empty()) return;
    struct stat status {};
    if (::stat(folder.c_str(), &status) == 0) return;
    const auto parent = folder.parent_path();
    if (parent != folder) createFolders(parent);
    ::mkdir(folder.c_str(), 0700);
}

void removeQuietly(const std::filesystem::path& path) noexcept { ::unlink(path.c_str()); }

}  // namespace FileBytes
