#include "platform/disk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "core/durable.hpp"
#include "core/unique_fd.hpp"
#include "platform/mount_root.hpp"

namespace orlek::platform {
namespace {

namespace fs = std::filesystem;

std::error_code error_of(int number) { return {number, std::system_category()}; }
std::error_code last_error() { return error_of(errno); }
std::error_code unless_absent(int number) { return number == ENOENT ? std::error_code{} : error_of(number); }

struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};
using Directory = std::unique_ptr<DIR, DirectoryCloser>;

// The names in an open folder, read whole before any of them is removed, so that the removals cannot
// make the listing skip or repeat an entry.
std::expected<std::vector<std::string>, std::error_code> names_in(int folder) {
  // fdopendir takes the descriptor it is given; the walk keeps its own for the *at calls.
  core::UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(last_error());
  Directory directory(::fdopendir(copy.get()));
  if (!directory) return std::unexpected(last_error());
  (void)copy.release();
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      return names;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// Removes everything in the folder `name` of the open folder `parent`, then the folder itself. Every
// step goes through the descriptor of the folder it works in, and no link is followed, so nothing
// swapped in under a path meanwhile can lead the removal elsewhere; a folder below that lies on another
// device than `device`, or on which something is mounted, stops it with EXDEV.
std::error_code remove_folder_at(int parent, const char* name, dev_t device) {
  core::UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return last_error();
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return last_error();
  if (info.st_dev != device) return error_of(EXDEV);
  auto names = names_in(folder.get());
  if (!names) return names.error();
  for (const std::string& entry : *names) {
    struct stat entry_info {};
    if (::fstatat(folder.get(), entry.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return last_error();
    }
    if (S_ISDIR(entry_info.st_mode)) {
      if (entry_info.st_dev != device || is_mount_root_at(folder.get(), entry.c_str())) return error_of(EXDEV);
      if (auto failed = remove_folder_at(folder.get(), entry.c_str(), device)) return failed;
    } else if (::unlinkat(folder.get(), entry.c_str(), 0) != 0 && errno != ENOENT) {
      return last_error();
    }
  }
  folder.reset();
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return last_error();
  return {};
}

// The path with its last component named: "/g/" is "/g", and a last "." or ".." is resolved.
fs::path named_target(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path target(text);
  const std::string last = target.filename().string();
  if (last.empty() || last == "." || last == "..") {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(target, error);
    if (!error) target = resolved;
  }
  return target;
}

std::error_code write_all(int fd, std::span<const std::byte> content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    content = content.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

class SystemDisk final : public Disk {
 public:
  std::error_code remove_file(const fs::path& path) override {
    return ::unlink(path.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code remove_empty_folder(const fs::path& folder) override {
    return ::rmdir(folder.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code remove_tree(const fs::path& path) override {
    const fs::path target = named_target(path);
    const std::string name = target.filename().string();
    if (name.empty()) return error_of(EXDEV);  // "/": the root of everything
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // O_PATH: a parent that may be searched but not listed still lets its entry be removed.
    core::UniqueFd parent_fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return unless_absent(errno);
    struct stat info {};
    if (::fstatat(parent_fd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return unless_absent(errno);
    if (!S_ISDIR(info.st_mode)) {
      return ::unlinkat(parent_fd.get(), name.c_str(), 0) == 0 ? std::error_code{} : unless_absent(errno);
    }
    if (is_mount_root_at(parent_fd.get(), name.c_str())) return error_of(EXDEV);
    return remove_folder_at(parent_fd.get(), name.c_str(), info.st_dev);
  }

  std::error_code rename(const fs::path& from, const fs::path& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : last_error();
  }

  std::error_code write_file(const fs::path& path, std::span<const std::byte> content, FileKind kind) override {
    // What stands at the name is removed first, so a link planted there is never written through.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
    const mode_t mode = kind == FileKind::executable ? 0755 : 0644;
    core::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) return last_error();
    // The umask takes no bits from a program: it must stay runnable by everyone who may run it.
    if (kind == FileKind::executable && ::fchmod(fd.get(), mode) != 0) return last_error();
    if (auto failed = write_all(fd.get(), content)) return failed;
    if (auto error = core::sync_descriptor(fd.get())) return error;
    if (::close(fd.release()) != 0) return last_error();
    return {};
  }

  std::error_code sync_folder(const fs::path& folder) override { return platform::sync_folder(folder); }
};

}  // namespace

Disk& system_disk() {
  static SystemDisk disk;
  return disk;
}

std::error_code sync_folder(const fs::path& folder) {
  const fs::path opened = folder.empty() ? fs::path(".") : folder;
  core::UniqueFd fd(::open(opened.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return last_error();
  return core::sync_folder_entries(fd.get());
}

std::expected<struct stat, std::error_code> file_metadata(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(last_error());
  return info;
}

std::error_code check_openable(const fs::path& path) {
  core::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  return file ? std::error_code{} : last_error();
}

}  // namespace orlek::platform
