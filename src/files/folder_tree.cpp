/*
 * Deletes folder trees and searches them for mount points, depth first, opening each child
 * relative to its parent's descriptor. remove_tree splits a path into an open parent and a name;
 * remove_tree_at then settles absent entries, single files and mount roots, and hands a folder to
 * remove_folder_at, which recurses with the starting folder's device number. A removal that fails
 * midway leaves the entries already removed gone. The search applies the same mount test, but
 * passes over what it cannot read, where the removal stops with the error.
 */
#include "files/folder_tree.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "files/folder_listing.hpp"
#include "files/unique_fd.hpp"

namespace orlek::files {
namespace {

namespace fs = std::filesystem;

// O_NOFOLLOW makes the open fail when a link has taken the folder's place since it was looked at.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

std::error_code error_of(int number) { return {number, std::system_category()}; }
std::error_code last_error() { return error_of(errno); }
std::error_code unless_absent(int number) { return number == ENOENT ? std::error_code{} : error_of(number); }

// Removes everything in the folder `name` of the open folder `parent`, then the folder itself; a folder
// below that lies on another device than `device`, or on which something is mounted, stops it with EXDEV.
std::error_code remove_folder_at(int parent, const char* name, dev_t device) {
  UniqueFd folder(::openat(parent, name, folder_flags));
  if (!folder) return last_error();
  struct stat info {};
  if (::fstat(folder.get(), &info) != 0) return last_error();
  // Checked again on the opened descriptor, since the name may have come to mean another folder
  // after the caller's fstatat.
  if (info.st_dev != device) return error_of(EXDEV);
  auto names = folder_names(folder.get());
  if (!names) return names.error();
  for (const std::string& entry : *names) {
    struct stat entry_info {};
    if (::fstatat(folder.get(), entry.c_str(), &entry_info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone meanwhile
      return last_error();
    }
    if (S_ISDIR(entry_info.st_mode)) {
      // Both tests are needed: a bind mount of the same file system has the same st_dev, so only
      // the mount root test notices it.
      if (entry_info.st_dev != device || is_mount_root_at(folder.get(), entry.c_str())) return error_of(EXDEV);
      if (auto failed = remove_folder_at(folder.get(), entry.c_str(), device)) return failed;
    } else if (::unlinkat(folder.get(), entry.c_str(), 0) != 0 && errno != ENOENT) {
      return last_error();
    }
  }
  folder.reset();
  // Fails with ENOTEMPTY if an entry was added after the names were read.
  if (::unlinkat(parent, name, AT_REMOVEDIR) != 0) return last_error();
  return {};
}

// The path with its last component named: "/g/" is "/g", and a last "." or ".." is resolved.
fs::path named_target(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  fs::path target(text);
  const std::string last = target.filename().string();
  // Such a last component is no entry name that can be removed: "/g/sub/.." ends in ".." and
  // becomes "/g". "/" stays "/" and keeps an empty file name, which remove_tree refuses.
  if (last.empty() || last == "." || last == "..") {
    std::error_code error;
    fs::path resolved = fs::weakly_canonical(target, error);
    if (!error) target = resolved;
  }
  return target;
}

std::optional<fs::path> find_mount_below(int folder, const fs::path& path, dev_t device) {
  auto names = folder_names(folder);
  if (!names) return std::nullopt;
  for (const std::string& name : *names) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode)) continue;
    if (info.st_dev != device || is_mount_root_at(folder, name.c_str())) return path / name;
    UniqueFd child(::openat(folder, name.c_str(), folder_flags));
    if (!child) continue;
    if (auto found = find_mount_below(child.get(), path / name, device)) return found;
  }
  return std::nullopt;
}

}  // namespace

// An error midway discards the names gathered so far, so a caller never takes part of a listing
// for the whole.
std::expected<std::vector<std::string>, std::error_code> folder_names(int folder) {
  auto listing = FolderListing::open_at(folder);
  if (!listing) return std::unexpected(listing.error());
  std::vector<std::string> names;
  while (true) {
    auto entry = listing->next();
    if (!entry) return std::unexpected(entry.error());
    if (!*entry) return names;
    names.emplace_back((*entry)->name);
  }
}

bool is_mount_root_at(int folder, const char* name) {
  struct statx info {};
  if (::statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &info) != 0) return false;
  if (!S_ISDIR(info.stx_mode)) return false;
  // The mask says whether the attribute is reported at all; without this check, a clear bit on an
  // older kernel would read as "not a mount root".
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Kernels without the attribute: a mount root lies on another device than its parent, or is its own
  // parent ("/").
  struct stat self {};
  struct stat parent {};
  const std::string parent_name = std::string(name) + "/..";
  if (::fstatat(folder, name, &self, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(folder, parent_name.c_str(), &parent, 0) != 0) {
    return false;
  }
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

std::error_code remove_tree_at(int parent, const char* name) {
  struct stat info {};
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return unless_absent(errno);
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name, 0) == 0 ? std::error_code{} : unless_absent(errno);
  // Must be asked before the descent: for a mounted folder st_dev is already the mounted file
  // system's device, so the comparisons in remove_folder_at would all match and its content would
  // be deleted.
  if (is_mount_root_at(parent, name)) return error_of(EXDEV);
  return remove_folder_at(parent, name, info.st_dev);
}

std::error_code remove_tree(const fs::path& path) {
  const fs::path target = named_target(path);
  const std::string name = target.filename().string();
  if (name.empty()) return error_of(EXDEV);  // "/": the root of everything
  // A bare name such as "cache" has no parent path and is looked up in the working directory.
  const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // O_PATH: a parent that may be searched but not listed still lets its entry be removed.
  UniqueFd parent_fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!parent_fd) return unless_absent(errno);
  return remove_tree_at(parent_fd.get(), name.c_str());
}

// The folder itself is tested first, because the device taken from it below is the one its
// descendants are compared with.
std::optional<fs::path> find_mount_within(const fs::path& folder) {
  if (is_mount_root_at(AT_FDCWD, folder.c_str())) return folder;
  UniqueFd fd(::open(folder.c_str(), folder_flags));
  if (!fd) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::nullopt;
  return find_mount_below(fd.get(), folder, info.st_dev);
}

}  // namespace orlek::files
