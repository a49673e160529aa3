#include "files/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>

#include "core/os_error.hpp"
#include "files/beneath.hpp"
#include "files/folder_tree.hpp"

namespace orlek::files {
namespace {

namespace fs = std::filesystem;

constexpr int take_over_attempts = 4;
constexpr int own_name_attempts = 16;
constexpr std::string_view staging_file_suffix = ".part";
// Deeper folders than any game folder has: a walk never runs out of descriptors on a folder chain
// that someone made endless.
constexpr int reclaim_depth_limit = 64;

// ".1f3a9c07": a random part that sets a writer's own name apart.
std::string random_tag() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char tag[18];
  std::snprintf(tag, sizeof tag, ".%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
  return tag;
}

// ".{name}{middle}{suffix}" beside the target. Built by appending: g++ 12 warns falsely (-Wrestrict)
// about chains of operator+ on strings at -O3.
fs::path hidden_name(const fs::path& target, std::string_view middle, std::string_view suffix) {
  const std::string name = target.filename().string();
  std::string hidden;
  hidden.reserve(1 + name.size() + middle.size() + suffix.size());
  hidden.append(".").append(name).append(middle).append(suffix);
  return target.parent_path() / hidden;
}

fs::path own_name(const fs::path& target, std::string_view suffix) { return hidden_name(target, random_tag(), suffix); }

bool try_lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The descriptor still refers to what `name` names in `folder`: nobody renamed or removed the entry
// between its opening and its locking.
bool names_the_same_entry(int fd, int folder, const fs::path& name) {
  struct stat held {};
  struct stat named {};
  return ::fstat(fd, &held) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// A locked descriptor of the entry `name` in `folder` when it is free to use; none when a live writer
// holds it (or it changed hands meanwhile).
std::optional<UniqueFd> lock_entry(UniqueFd fd, int folder, const fs::path& name) {
  if (!try_lock(fd.get()) || !names_the_same_entry(fd.get(), folder, name)) return std::nullopt;
  return fd;
}

std::optional<UniqueFd> lock_entry(UniqueFd fd, const fs::path& path) {
  return lock_entry(std::move(fd), AT_FDCWD, path);
}

// What became of an attempt to take a staging name.
struct Claim {
  UniqueFd fd;              // open for writing and reading, locked and empty: the name is ours
  bool name_freed = false;  // the name was cleared or changed hands meanwhile: another attempt may take it
};

// The file `name` in `folder` opened for writing and reading, locked and empty. Fails with errno;
// neither a file nor a freed name when a live writer holds it.
std::expected<Claim, int> claim_file(int folder, const fs::path& name, bool must_be_new) {
  // A file made here is a regular file, empty, with this one link: only its lock is still to be had,
  // and the name may have changed hands before it (a reclaim that took the fresh file for a leftover).
  UniqueFd fd(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_CREAT | O_EXCL, 0644));
  if (fd) {
    auto locked = lock_entry(std::move(fd), folder, name);
    if (!locked) return Claim{UniqueFd(), true};
    return Claim{std::move(*locked), false};
  }
  if (errno != EEXIST || must_be_new) return std::unexpected(errno);
  // A leftover. O_NONBLOCK keeps the open of a FIFO planted under the name from waiting; it is refused
  // below.
  fd.reset(::openat(folder, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT) return Claim{UniqueFd(), true};
    return std::unexpected(errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return Claim{UniqueFd(), false};
  auto locked = lock_entry(std::move(fd), folder, name);
  if (!locked) return Claim{UniqueFd(), false};
  if (::fstat(locked->get(), &info) != 0) return std::unexpected(errno);
  // A second link shares the file with a name elsewhere: writing would change that file too. The name
  // is only ours, so it goes, and the next attempt creates a file of its own under it.
  if (info.st_nlink > 1) {
    if (::unlinkat(folder, name.c_str(), 0) != 0) return std::unexpected(errno);
    return Claim{UniqueFd(), true};
  }
  // Only a leftover with content is cut: on ext4 a file truncated to zero is written out at its last
  // close, which would make every new staging file wait for the disk once.
  if (info.st_size > 0 && ::ftruncate(locked->get(), 0) != 0) return std::unexpected(errno);
  const int status_flags = ::fcntl(locked->get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(locked->get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(errno);
  }
  return Claim{std::move(*locked), false};
}

// Cleared once the kernel refused to name a descriptor directly: it will not learn to while the
// program runs.
std::atomic<bool> kernel_links_descriptors{true};

// Gives the open file `file` the name `name` in `folder`; 0 or the system's error. linkat names the
// descriptor itself with AT_EMPTY_PATH where the kernel lets the file's opener do so (Linux 6.10 on;
// before, only with a privilege that a player does not have, answering ENOENT), else through its /proc
// link, which costs a walk through /proc for every file.
int link_descriptor(int file, int folder, const fs::path& name) {
  int direct_error = 0;
  if (kernel_links_descriptors.load(std::memory_order_relaxed)) {
    if (::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    direct_error = errno;
    if (direct_error != ENOENT) return direct_error;
  }
  const std::string link = "/proc/self/fd/" + std::to_string(file);
  if (::linkat(AT_FDCWD, link.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
  // ENOENT also comes from a folder removed meanwhile; only a name that the /proc link then gave
  // shows that the kernel refused the descriptor.
  if (direct_error == ENOENT) kernel_links_descriptors.store(false, std::memory_order_relaxed);
  return 0;
}

// Errors that belong to what lies under the shared name, not to the folder: another name may work.
bool is_name_in_the_way(int error) { return error == ELOOP || error == EISDIR || error == ENXIO || error == EEXIST; }

std::expected<UniqueFd, int> open_folder(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  return fd;
}

// A new folder at `path`, locked. Fails with errno (EEXIST when something is there).
std::expected<std::optional<UniqueFd>, int> make_folder(const fs::path& path) {
  if (::mkdir(path.c_str(), 0755) != 0) return std::unexpected(errno);
  auto fd = open_folder(path);
  if (!fd) return std::unexpected(fd.error());
  return lock_entry(std::move(*fd), path);
}

// Removes what lies under the shared name when no live writer holds it. True when it is gone.
bool clear_abandoned(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlink(path.c_str()) == 0;  // a file or a link is never a live folder
  auto fd = open_folder(path);
  if (!fd) return false;
  auto locked = lock_entry(std::move(*fd), path);
  if (!locked) return false;
  // A file system mounted inside a leftover stops the removal, and the leftover stays.
  return !remove_tree(path);
}

// The folder at `path` opened and locked; none when it is not a folder or a live writer holds it.
std::optional<UniqueFd> lock_folder(const fs::path& path) {
  auto fd = open_folder(path);
  if (!fd) return std::nullopt;
  return lock_entry(std::move(*fd), path);
}

std::unexpected<FolderSwapFailure> failed_swap(std::string text) {
  return std::unexpected(FolderSwapFailure{std::nullopt, std::move(text)});
}

// A free name beside `target` to move its old folder to: ".{name}.old" unless a live swap holds it.
fs::path aside_name(const fs::path& target) {
  const fs::path shared = staging_name(target, ".old");
  if (clear_abandoned(shared)) return shared;
  return own_name(target, ".old");
}

// A staging file of a killed run, or one that a run gave up, goes; one that a live writer holds, or that
// is not a plain file of its own (a link, a FIFO, a file with a second name), stays.
void reclaim_if_abandoned(int folder, const std::string& name) {
  struct stat info {};
  if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return;
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  auto locked = lock_entry(std::move(fd), folder, name);
  if (!locked) return;
  ::unlinkat(folder, name.c_str(), 0);
}

// Staging folders and the old folders of swaps, whose entries are content being put in place.
bool is_staging_folder_name(std::string_view name) {
  return name.starts_with('.') && (name.ends_with(staging_file_suffix) || name.ends_with(".old"));
}

// The folders below are walked up to `depth_left` levels deep.
void reclaim_in(int folder, int depth_left) {
  auto names = folder_names(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (is_staging_file_name(name)) reclaim_if_abandoned(folder, name);
    if (depth_left == 0 || is_staging_folder_name(name)) continue;
    UniqueFd child(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child) reclaim_in(child.get(), depth_left - 1);
  }
}

}  // namespace

std::expected<FolderSwap, FolderSwapFailure> swap_in_folder(const fs::path& staged, const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) return failed_swap(core::last_os_error_text());
    if (::rename(staged.c_str(), target.c_str()) != 0) return failed_swap(core::last_os_error_text());
    return FolderSwap{};
  }
  // The old folder goes once the new one is in: a file system mounted in it would stop that removal
  // part way, with the mounted files untouched but the folder's own half gone.
  if (S_ISDIR(info.st_mode)) {
    if (auto mount = find_mount_within(target)) {
      return std::unexpected(FolderSwapFailure{std::move(*mount), core::os_error_text(EXDEV)});
    }
  }
  // Held while it is out of the way, so that no other writer takes it for a leftover meanwhile.
  std::optional<UniqueFd> old_lock = lock_folder(target);
  const fs::path aside = aside_name(target);
  if (::rename(target.c_str(), aside.c_str()) != 0) return failed_swap(core::last_os_error_text());
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::rename(aside.c_str(), target.c_str());
    return failed_swap(core::os_error_text(error));
  }
  FolderSwap swap;
  if (auto removal = remove_tree(aside)) swap.old_folder_left = core::os_error_text(removal);
  return swap;
}

fs::path staging_name(const fs::path& target, std::string_view suffix) { return hidden_name(target, "", suffix); }

bool is_staging_file_name(std::string_view name) {
  return name.size() > staging_file_suffix.size() + 1 && name.starts_with('.') && name.ends_with(staging_file_suffix);
}

std::expected<StagingEntry, std::string> open_staging_file_in(int folder, const fs::path& target,
                                                              std::string_view suffix) {
  const fs::path shared = staging_name(target, suffix);
  for (int attempt = 0; attempt < take_over_attempts; ++attempt) {
    auto claimed = claim_file(folder, shared, false);
    if (claimed && claimed->fd) return StagingEntry{shared, std::move(claimed->fd)};
    if (claimed && claimed->name_freed) continue;
    if (claimed) break;  // a live writer holds it
    if (claimed.error() == ELOOP) {
      ::unlinkat(folder, shared.c_str(), 0);  // a link is never a staging file: it is not followed, only removed
      continue;
    }
    if (!is_name_in_the_way(claimed.error())) return std::unexpected(core::os_error_text(claimed.error()));
    break;
  }
  for (int attempt = 0; attempt < own_name_attempts; ++attempt) {
    const fs::path own = own_name(target, suffix);
    auto claimed = claim_file(folder, own, true);
    if (claimed && claimed->fd) return StagingEntry{own, std::move(claimed->fd)};
    if (!claimed && claimed.error() != EEXIST) return std::unexpected(core::os_error_text(claimed.error()));
  }
  return std::unexpected(core::os_error_text(EEXIST));
}

std::optional<UniqueFd> open_unnamed_file_in(int folder) {
  // Kernels before 6.10 name a descriptor for a player only through its /proc link (link_descriptor).
  static const bool proc_names_descriptors = ::access("/proc/self/fd", X_OK) == 0;
  if (!proc_names_descriptors) return std::nullopt;
  UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644));
  if (!fd) return std::nullopt;
  return fd;
}

std::error_code name_unnamed_file(int file, int folder, const fs::path& target) {
  const auto link_as = [&](const fs::path& name) { return link_descriptor(file, folder, name); };
  const int linked = link_as(target);
  if (linked != EEXIST) return {linked, std::system_category()};
  // Locked while it has the hidden name, so that a reclaim meanwhile takes it for a live writer's file.
  (void)try_lock(file);
  for (int attempt = 0; attempt < own_name_attempts; ++attempt) {
    const fs::path own = own_name(target, staging_file_suffix);
    if (const int error = link_as(own); error == EEXIST) {
      continue;
    } else if (error != 0) {
      return {error, std::system_category()};
    }
    if (::renameat(folder, own.c_str(), folder, target.c_str()) == 0) return {};
    const int error = errno;
    ::unlinkat(folder, own.c_str(), 0);
    return {error, std::system_category()};
  }
  return {EEXIST, std::system_category()};
}

std::expected<StagingEntry, std::string> create_staging_folder(const fs::path& target, std::string_view suffix) {
  const fs::path shared = staging_name(target, suffix);
  for (int attempt = 0; attempt < take_over_attempts; ++attempt) {
    auto made = make_folder(shared);
    if (made && *made) return StagingEntry{shared, std::move(**made)};
    if (made) break;  // taken over by another writer between its creation and its locking
    if (made.error() != EEXIST) return std::unexpected(core::os_error_text(made.error()));
    if (!clear_abandoned(shared)) break;
  }
  for (int attempt = 0; attempt < own_name_attempts; ++attempt) {
    const fs::path own = own_name(target, suffix);
    auto made = make_folder(own);
    if (made && *made) return StagingEntry{own, std::move(**made)};
    if (!made && made.error() != EEXIST) return std::unexpected(core::os_error_text(made.error()));
  }
  return std::unexpected(core::os_error_text(EEXIST));
}

void reclaim_staging_files_in(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) reclaim_in(fd.get(), 0);
}

void reclaim_staging_files_beside(const fs::path& root, std::span<const std::string> relative) {
  std::set<std::string_view> folders;
  for (std::string_view file : relative) {
    const std::size_t slash = file.rfind('/');
    folders.insert(slash == std::string_view::npos ? std::string_view() : file.substr(0, slash));
  }
  auto root_folder = open_root_folder(root, false);
  if (!root_folder) return;
  for (std::string_view folder : folders) {
    if (auto fd = open_folder_beneath(root_folder->get(), folder, false)) reclaim_in(fd->get(), 0);
  }
}

void reclaim_staging_files_below(const fs::path& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) reclaim_in(fd.get(), reclaim_depth_limit);
}

}  // namespace orlek::files
