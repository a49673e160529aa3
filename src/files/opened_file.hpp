// Files and folders read through an open descriptor: a file opened with the metadata of what was
// opened, so that the size and time checked are those of the very file then read; a folder held open
// for the lookups of many files below it; and the reads and writes on a descriptor, retried where the
// system was interrupted.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "files/unique_fd.hpp"

namespace orlek::files {

// A file opened for reading and the metadata of its descriptor.
struct OpenedFile {
  UniqueFd fd;
  struct stat info {};

  [[nodiscard]] bool is_regular() const { return S_ISREG(info.st_mode); }
  [[nodiscard]] bool is_folder() const { return S_ISDIR(info.st_mode); }
};

// `path` relative to the open folder `folder` (AT_FDCWD: the path as it is), opened for reading,
// following links as a path lookup does. A FIFO is opened without waiting for a writer (the caller
// looks at the kind before it reads). Fails with the system's error number.
std::expected<OpenedFile, int> open_for_reading(int folder, const char* path);

// A folder held open for lookups only (O_PATH), so that each file below it is resolved from the folder
// on instead of its whole joined path being walked again. A folder that cannot be opened (missing, not
// a folder) holds nothing, and every lookup in it fails.
class FolderHandle {
 public:
  explicit FolderHandle(const std::filesystem::path& folder);

  explicit operator bool() const { return static_cast<bool>(fd_); }

  // `relative` below the folder, opened for reading (open_for_reading).
  [[nodiscard]] std::expected<OpenedFile, int> open_file(const char* relative) const;
  // The metadata of `relative` below the folder, following links.
  [[nodiscard]] std::expected<struct stat, int> metadata(const char* relative) const;

 private:
  UniqueFd fd_;
};

// The metadata of the entry `name` of the open folder `folder`, the link itself for a link.
std::expected<struct stat, int> entry_metadata(int folder, const char* name);

// The metadata of an open file.
std::expected<struct stat, int> descriptor_metadata(int fd);

// Up to `into.size()` bytes at `offset` of an open file (0 at its end). Fails with the system's error
// number.
std::expected<std::size_t, int> read_at(int fd, std::span<std::byte> into, std::uint64_t offset);

// Up to `into.size()` bytes from the file's position on (0 at its end).
std::expected<std::size_t, int> read_some(int fd, std::span<std::byte> into);

// All of `bytes` written at the file's position. Fails with the system's error number.
std::expected<void, int> write_all(int fd, std::span<const std::byte> bytes);

// Sets an open file's permission bits exactly (the umask takes nothing). Fails with the system's error
// number.
std::expected<void, int> set_mode(int fd, mode_t mode);

// Closes the file and answers what the close reported: a file system may only report a failed write
// then. Fails with the system's error number; the descriptor is closed either way.
std::expected<void, int> close_reporting(UniqueFd file);

// Removes the entry `name` of the open folder `folder` only while it still names the file `identity`
// was taken of (same device and inode), so a file another put there meanwhile stays. Whatever fails
// leaves the name as it is.
void remove_if_same_file(int folder, const char* name, const struct stat& identity);

}  // namespace orlek::files
