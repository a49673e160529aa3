/*
 * Carries out file operations with direct system calls and reports each outcome as an error code,
 * where an empty one means success. SystemDisk keeps no state, so a single shared instance serves
 * every caller of system_disk. Some of its methods only forward to free functions of the namespace
 * and fit their results to the interface.
 */
#include "files/disk.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "files/beneath.hpp"
#include "files/durable.hpp"
#include "files/folder_tree.hpp"
#include "files/opened_file.hpp"
#include "files/staging.hpp"
#include "files/unique_fd.hpp"

namespace orlek::files {
namespace {

namespace fs = std::filesystem;

std::error_code error_of(int number) { return {number, std::system_category()}; }
// Call it straight after the failed call, before another one overwrites errno.
std::error_code last_error() { return error_of(errno); }

class SystemDisk final : public Disk {
 public:
  std::error_code remove_file(const fs::path& path) override {
    return ::unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code remove_empty_folder(const fs::path& folder) override {
    // rmdir fails on a folder that still has entries, so no content is lost.
    return ::rmdir(folder.c_str()) == 0 ? std::error_code{} : last_error();
  }

  // The files:: prefix matters: a bare remove_tree would name this method and call itself without
  // end.
  std::error_code remove_tree(const fs::path& path) override { return files::remove_tree(path); }

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    // An existing file at `to` is replaced in one step, so the name is never missing in between.
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code rename_at(int folder, const fs::path& from, const fs::path& to) override {
    return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code name_unnamed_at(int file, int folder, const fs::path& name) override {
    return name_unnamed_file(file, folder, name);
  }

  std::error_code remove_file_at(int folder, const fs::path& name) override {
    auto removed = remove_file_in(folder, name.native());
    return removed ? std::error_code{} : error_of(removed.error());
  }

  std::error_code write_file(const fs::path& path, std::span<const std::byte> content, FileKind kind) override {
    // What stands at the name is removed first, so a link planted there is never written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    const mode_t mode = kind == FileKind::executable ? 0755 : 0644;
    // O_EXCL makes the open fail if something takes the name again after the unlink.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return last_error();
    // The umask takes no bits from a program: it must stay runnable by everyone who may run it.
    if (kind == FileKind::executable && ::fchmod(fd.get(), mode) != 0) return last_error();
    if (auto written = write_all(fd.get(), content); !written) return error_of(written.error());
    if (auto error = files::sync_descriptor(fd.get())) return error;
    // Closed by hand because close can still report an error; release() gives up ownership first,
    // so the descriptor is not closed twice. The folder's entry is not synced here: that is left
    // to sync_folder.
    if (::close(fd.release()) != 0) return last_error();
    return {};
  }

  std::error_code sync_folder(const fs::path& folder) override { return files::sync_folder(folder); }
};

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

std::error_code sync_folder(const fs::path& folder) {
  // The parent path of a bare file name is empty, which open would refuse, so "." stands in for
  // the current folder.
  const fs::path opened = folder.empty() ? fs::path(".") : folder;
  UniqueFd fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  return files::sync_folder_entries(fd.get());
}

std::expected<struct stat, std::error_code> file_metadata(const fs::path& path) {
  struct stat info {};
  // stat follows links: a link is described by its target, and a dangling one is an error.
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return info;
}

std::error_code check_openable(const fs::path& path) {
  // O_NONBLOCK keeps the probe from waiting on a FIFO that has no writer.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return file ? std::error_code{} : last_error();
}

}  // namespace orlek::files
