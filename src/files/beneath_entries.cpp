#include "files/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orlek::files {
namespace {

// A symbolic link, or a file with a second name: writing under this name would change what lies
// elsewhere, so the name is given a file of its own instead.
bool is_shared(const struct stat& info) {
  return S_ISLNK(info.st_mode) || (S_ISREG(info.st_mode) && info.st_nlink > 1);
}

}  // namespace

std::expected<UniqueFd, BeneathFailure> open_folder_beneath(const std::filesystem::path& root,
                                                            std::string_view relative, bool create) {
  auto folder = open_root_folder(root, create);
  if (!folder) return std::unexpected(folder.error());
  return open_folder_beneath(folder->get(), relative, create);
}

std::expected<UniqueFd, int> create_file_in(int folder, std::string_view name, mode_t mode) {
  const std::string leaf(name);
  struct stat existing {};
  if (::fstatat(folder, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) return std::unexpected(EINVAL);
    if (is_shared(existing) && ::unlinkat(folder, leaf.c_str(), 0) != 0) return std::unexpected(errno);
  }
  // O_NOFOLLOW: a link planted between the check and the open makes the open fail, never followed.
  // O_NONBLOCK: a FIFO planted meanwhile is refused below instead of waited on. No O_TRUNC: the file is
  // cut only once it is known to be the folder's own.
  UniqueFd file(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
  if (!file) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  if (is_shared(info)) {
    // Linked in between the check and the open: the name goes, and a file of its own takes it.
    file.reset();
    if (::unlinkat(folder, leaf.c_str(), 0) != 0) return std::unexpected(errno);
    file.reset(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode));
    if (!file) return std::unexpected(errno);
  } else if (info.st_size > 0 && ::ftruncate(file.get(), 0) != 0) {
    return std::unexpected(errno);
  }
  const int status_flags = ::fcntl(file.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(file.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return file;
}

std::expected<UniqueFd, int> create_new_file_in(int folder, std::string_view name, mode_t mode) {
  const std::string leaf(name);
  UniqueFd file(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return std::unexpected(errno);
  return file;
}

std::expected<void, int> remove_file_in(int folder, std::string_view name) {
  const std::string entry(name);
  // Nothing there is found by a look that takes no lock, where unlinkat takes the folder's lock even to
  // find nothing: a download into a fresh folder removes nothing for each of its files, and its three
  // transfers at once would queue on that lock for it.
  struct stat info {};
  if (::fstatat(folder, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
    return std::unexpected(ENOENT);
  }
  // unlinkat without AT_REMOVEDIR refuses a folder (EISDIR), so one named by a file path is never emptied.
  if (::unlinkat(folder, entry.c_str(), 0) != 0) return std::unexpected(errno);
  return {};
}

std::expected<void, BeneathFailure> remove_file_beneath(const std::filesystem::path& root, std::string_view relative,
                                                        Disk& disk) {
  auto entry = open_parent_beneath(root, relative, false);
  if (!entry) return std::unexpected(entry.error());
  if (const std::error_code removed = disk.remove_file_at(entry->folder.get(), entry->name)) {
    return std::unexpected(BeneathFailure{false, removed.value()});
  }
  return {};
}

}  // namespace orlek::files
