#include "platform/beneath_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace orlek::platform {

std::expected<core::UniqueFd, BeneathFailure> open_folder_beneath(const std::filesystem::path& root,
                                                                 std::string_view relative, bool create) {
  auto folder = core::open_root_folder(root, create);
  if (!folder) return std::unexpected(folder.error());
  return core::open_folder_beneath(folder->get(), relative, create);
}

std::expected<core::UniqueFd, int> create_file_in(int folder, std::string_view name, mode_t mode) {
  const std::string leaf(name);
  struct stat existing {};
  if (::fstatat(folder, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(existing.st_mode)) return std::unexpected(EISDIR);
    if (S_ISLNK(existing.st_mode) && ::unlinkat(folder, leaf.c_str(), 0) != 0) return std::unexpected(errno);
    if (!S_ISREG(existing.st_mode) && !S_ISLNK(existing.st_mode)) return std::unexpected(EINVAL);
  }
  // O_NOFOLLOW: a link planted between the check and the open makes the open fail, never followed.
  // O_NONBLOCK: a FIFO planted meanwhile is refused below instead of waited on.
  core::UniqueFd file(::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                               mode));
  if (!file) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  const int status_flags = ::fcntl(file.get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(file.get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) return std::unexpected(errno);
  return file;
}

std::expected<void, BeneathFailure> remove_file_beneath(const std::filesystem::path& root, std::string_view relative) {
  auto entry = open_parent_beneath(root, relative, false);
  if (!entry) return std::unexpected(entry.error());
  // unlinkat without AT_REMOVEDIR refuses a folder (EISDIR), so one named by a file path is never emptied.
  if (::unlinkat(entry->folder.get(), entry->name.c_str(), 0) != 0) return std::unexpected(BeneathFailure{false, errno});
  return {};
}

}  // namespace orlek::platform
