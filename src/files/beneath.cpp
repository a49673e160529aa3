#include "files/beneath.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <span>
#include <system_error>
#include <vector>

#include "core/path_components.hpp"

namespace orlek::files {
namespace {

constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// Cleared once the kernel answered ENOSYS: it will not learn openat2 while the program runs.
std::atomic<bool> kernel_resolves_beneath{true};

// The components of `relative` that name something ("a//./b" is "a", "b"); EINVAL for a "..".
std::expected<std::vector<std::string_view>, BeneathFailure> components_of(std::string_view relative) {
  std::vector<std::string_view> parts = core::path_components(relative);
  if (std::ranges::find(parts, "..") != parts.end()) return std::unexpected(BeneathFailure{false, EINVAL});
  return parts;
}

std::string joined(std::span<const std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

BeneathFailure failure_of(int error) { return BeneathFailure{error == ELOOP, error}; }

// glibc has no wrapper for openat2. EAGAIN only comes from a rename racing a ".." step, which the
// paths here never have; it is retried all the same, as the kernel asks.
int open_with_kernel_resolution(int root, const std::string& path) {
  open_how how{};
  how.flags = folder_flags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EAGAIN && errno != EINTR)) return static_cast<int>(fd);
  }
}

UniqueFd reopen(int folder) { return UniqueFd(::openat(folder, ".", folder_flags)); }

bool is_link_in(int folder, const std::string& name) {
  struct stat info {};
  return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// The folder `name` directly in `folder`, never followed when it is a link.
std::expected<UniqueFd, BeneathFailure> open_child(int folder, const std::string& name) {
  UniqueFd child(::openat(folder, name.c_str(), folder_flags | O_NOFOLLOW));
  if (child) return child;
  const int error = errno;
  // With O_DIRECTORY the kernel answers ENOTDIR rather than ELOOP for some links.
  if (error == ELOOP || (error == ENOTDIR && is_link_in(folder, name)))
    return std::unexpected(BeneathFailure{true, error});
  return std::unexpected(BeneathFailure{false, error});
}

std::expected<UniqueFd, BeneathFailure> walk(int root, std::span<const std::string_view> parts, bool create) {
  UniqueFd folder = reopen(root);
  if (!folder) return std::unexpected(BeneathFailure{false, errno});
  for (std::string_view view : parts) {
    const std::string part(view);
    if (create && ::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return std::unexpected(BeneathFailure{false, errno});
    }
    auto next = open_child(folder.get(), part);
    if (!next) return next;
    folder = std::move(*next);
  }
  return folder;
}

}  // namespace

std::expected<UniqueFd, BeneathFailure> open_root_folder(const std::filesystem::path& root, bool create) {
  if (create) {
    // Nearly always there already: opened at once, with one system call instead of a look first.
    if (UniqueFd folder(::open(root.c_str(), folder_flags)); folder) return folder;
    std::error_code error;
    std::filesystem::create_directories(root, error);
    if (error) return std::unexpected(BeneathFailure{false, error.value()});
  }
  UniqueFd folder(::open(root.c_str(), folder_flags));
  if (!folder) return std::unexpected(BeneathFailure{false, errno});
  return folder;
}

std::expected<UniqueFd, BeneathFailure> walk_folder_beneath(int root, std::string_view relative, bool create) {
  auto parts = components_of(relative);
  if (!parts) return std::unexpected(parts.error());
  return walk(root, *parts, create);
}

std::expected<UniqueFd, BeneathFailure> open_folder_beneath(int root, std::string_view relative, bool create) {
  auto parts = components_of(relative);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) {
    UniqueFd folder = reopen(root);
    if (!folder) return std::unexpected(BeneathFailure{false, errno});
    return folder;
  }
  if (kernel_resolves_beneath.load(std::memory_order_relaxed)) {
    UniqueFd folder(open_with_kernel_resolution(root, joined(*parts)));
    if (folder) return folder;
    const int error = errno;
    if (error == ENOSYS) {
      kernel_resolves_beneath.store(false, std::memory_order_relaxed);
    } else if (!(create && error == ENOENT)) {
      return std::unexpected(failure_of(error));
    }
    // Missing folders are made one by one; each step opens only what it just made or found.
  }
  return walk(root, *parts, create);
}

std::expected<EntryBeneath, BeneathFailure> open_parent_beneath(const std::filesystem::path& root,
                                                                std::string_view relative, bool create) {
  auto parts = components_of(relative);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return std::unexpected(BeneathFailure{false, EINVAL});
  std::string name(parts->back());
  parts->pop_back();
  auto root_folder = open_root_folder(root, create);
  if (!root_folder) return std::unexpected(root_folder.error());
  // An entry directly in the root lies in the folder just opened.
  if (parts->empty()) return EntryBeneath{std::move(*root_folder), std::move(name)};
  auto folder = open_folder_beneath(root_folder->get(), joined(*parts), create);
  if (!folder) return std::unexpected(folder.error());
  return EntryBeneath{std::move(*folder), std::move(name)};
}

}  // namespace orlek::files
