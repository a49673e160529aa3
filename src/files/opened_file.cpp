/*
 * Wraps descriptor system calls so that a failure comes back as its error number in the result,
 * not through errno. FolderHandle keeps one folder descriptor and resolves relative names against
 * it, sharing open_for_reading with callers that hold their own descriptor. Reads and writes
 * interrupted by a signal are repeated; a read may still return fewer bytes than asked for, while
 * write_all goes on until nothing is left.
 */
#include "files/opened_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace orlek::files {

std::expected<OpenedFile, int> open_for_reading(int folder, const char* path) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such a file is never read.
  OpenedFile file{UniqueFd(::openat(folder, path, O_RDONLY | O_CLOEXEC | O_NONBLOCK)), {}};
  // The error number is copied before `file` is destroyed, so closing its descriptor cannot change
  // it.
  if (!file.fd || ::fstat(file.fd.get(), &file.info) != 0) return std::unexpected(errno);
  return file;
}

FolderHandle::FolderHandle(const std::filesystem::path& folder)
    : fd_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

std::expected<OpenedFile, int> FolderHandle::open_file(const char* relative) const {
  // The constructor keeps no reason for a failed open, so each lookup answers EBADF.
  if (!fd_) return std::unexpected(EBADF);
  return open_for_reading(fd_.get(), relative);
}

std::expected<struct stat, int> FolderHandle::metadata(const char* relative) const {
  struct stat info {};
  if (!fd_) return std::unexpected(EBADF);
  if (::fstatat(fd_.get(), relative, &info, 0) != 0) return std::unexpected(errno);
  return info;
}

std::expected<struct stat, int> entry_metadata(int folder, const char* name) {
  struct stat info {};
  if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(errno);
  return info;
}

std::expected<struct stat, int> descriptor_metadata(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(errno);
  return info;
}

// pread leaves the file's position alone, so these reads do not disturb read_some on the same
// descriptor.
std::expected<std::size_t, int> read_at(int fd, std::span<std::byte> into, std::uint64_t offset) {
  while (true) {
    const ssize_t got = ::pread(fd, into.data(), into.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::size_t, int> read_some(int fd, std::span<std::byte> into) {
  while (true) {
    const ssize_t got = ::read(fd, into.data(), into.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<void, int> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // A write may take only part: of 10 bytes with 4 written, the last 6 go into the next round.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, int> set_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, int> close_reporting(UniqueFd file) {
  // Released first, so the destructor does not close the same number again, which another thread
  // may have been given meanwhile.
  if (::close(file.release()) != 0) return std::unexpected(errno);
  return {};
}

void remove_if_same_file(int folder, const char* name, const struct stat& identity) {
  struct stat now {};
  if (::fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (now.st_dev == identity.st_dev && now.st_ino == identity.st_ino) ::unlinkat(folder, name, 0);
}

}  // namespace orlek::files
