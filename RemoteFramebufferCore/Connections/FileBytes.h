#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include <sys/types.h>

// The few whole-file operations the saved-connection files need, over plain POSIX calls so that
// every step (permissions, flushing to disk) is explicit. Failures throw std::system_error.
namespace FileBytes {

using Bytes = std::vector<uint8_t>;

// The whole file, or none when nothing exists at the path (or a folder on the way is missing).
// Throws when something exists there but cannot be read.
std::optional<Bytes> readIfPresent(const std::filesystem::path& path);

// Writes the bytes to a file with exactly `mode` and flushes them to disk before returning.
// `exclusive` refuses an existing file (errno EEXIST); otherwise an existing file is replaced.
// A link at the path is never followed. When a failure comes after the file was opened, the file
// is removed again, so no partial file is left behind.
void writeDurably(const std::filesystem::path& path, std::span<const uint8_t> bytes, mode_t mode, bool exclusive);

// Flushes a folder's entries (a new or renamed file) to disk. Best effort: failures are ignored,
// because by the time this runs the change it protects has already been made.
void syncFolder(const std::filesystem::path& folder) noexcept;

// Creates the folder and any missing parents with mode 0700. Failures are ignored; whatever is
// written there next reports them.
void createFolders(const std::filesystem::path& folder) noexcept;

void removeQuietly(const std::filesystem::path& path) noexcept;

}  // namespace FileBytes
