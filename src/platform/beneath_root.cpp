#include "platform/beneath_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace orlek::platform {
namespace {

bool is_link_in(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

std::expected<core::UniqueFd, BeneathFailure> open_folder_beneath(const std::filesystem::path& root,
                                                                 std::string_view relative, bool create) {
  if (create) {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) return std::unexpected(BeneathFailure{false, error.value()});
  }
  core::UniqueFd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return std::unexpected(BeneathFailure{false, errno});
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t stop = relative.find('/', start);
    if (stop == std::string_view::npos) stop = relative.size();
    const std::string part(relative.substr(start, stop - start));
    start = stop + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::unexpected(BeneathFailure{false, EINVAL});
    if (create && ::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(BeneathFailure{false, errno});
    }
    core::UniqueFd next(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      const int error = errno;
      if (error == ELOOP || (error == ENOTDIR && is_link_in(folder.get(), part))) {
        return std::unexpected(BeneathFailure{true, error});
      }
      return std::unexpected(BeneathFailure{false, error});
    }
    folder = std::move(next);
  }
  return folder;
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

}  // namespace orlek::platform
