#include "core/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <random>
#include <system_error>

#include "core/os_error.hpp"

namespace orlek::core {
namespace {

namespace fs = std::filesystem;

constexpr int take_over_attempts = 4;
constexpr int own_name_attempts = 16;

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

fs::path own_name(const fs::path& target, std::string_view suffix) {
  return hidden_name(target, random_tag(), suffix);
}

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

std::optional<UniqueFd> lock_entry(UniqueFd fd, const fs::path& path) { return lock_entry(std::move(fd), AT_FDCWD, path); }

// The file `name` in `folder` opened for writing, locked and emptied. Fails with errno; none when it
// is held.
std::expected<std::optional<UniqueFd>, int> take_file(int folder, const fs::path& name, bool must_be_new) {
  // O_NONBLOCK keeps the open of a FIFO planted under the name from waiting; it is refused below.
  const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (must_be_new ? O_EXCL : 0);
  UniqueFd fd(::openat(folder, name.c_str(), flags, 0644));
  if (!fd) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (!S_ISREG(info.st_mode)) return std::optional<UniqueFd>();
  auto locked = lock_entry(std::move(fd), folder, name);
  if (!locked) return std::optional<UniqueFd>();
  if (::ftruncate(locked->get(), 0) != 0) return std::unexpected(errno);
  const int status_flags = ::fcntl(locked->get(), F_GETFL);
  if (status_flags < 0 || ::fcntl(locked->get(), F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return std::unexpected(errno);
  }
  return locked;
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
  std::error_code error;
  fs::remove_all(path, error);
  return !error;
}

// The folder at `path` opened and locked; none when it is not a folder or a live writer holds it.
std::optional<UniqueFd> lock_folder(const fs::path& path) {
  auto fd = open_folder(path);
  if (!fd) return std::nullopt;
  return lock_entry(std::move(*fd), path);
}

// A free name beside `target` to move its old folder to: ".{name}.old" unless a live swap holds it.
fs::path aside_name(const fs::path& target) {
  const fs::path shared = staging_name(target, ".old");
  if (clear_abandoned(shared)) return shared;
  return own_name(target, ".old");
}

}  // namespace

std::expected<FolderSwap, std::string> swap_in_folder(const fs::path& staged, const fs::path& target) {
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) return std::unexpected(last_os_error_text());
    if (::rename(staged.c_str(), target.c_str()) != 0) return std::unexpected(last_os_error_text());
    return FolderSwap{};
  }
  // Held while it is out of the way, so that no other writer takes it for a leftover meanwhile.
  std::optional<UniqueFd> old_lock = lock_folder(target);
  const fs::path aside = aside_name(target);
  if (::rename(target.c_str(), aside.c_str()) != 0) return std::unexpected(last_os_error_text());
  if (::rename(staged.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::rename(aside.c_str(), target.c_str());
    return std::unexpected(os_error_text(error));
  }
  FolderSwap swap;
  std::error_code removal;
  fs::remove_all(aside, removal);
  if (removal) swap.old_folder_left = os_error_text(removal);
  return swap;
}

fs::path staging_name(const fs::path& target, std::string_view suffix) { return hidden_name(target, "", suffix); }

std::expected<StagingEntry, std::string> open_staging_file_in(int folder, const fs::path& target,
                                                              std::string_view suffix) {
  const fs::path shared = staging_name(target, suffix);
  for (int attempt = 0; attempt < take_over_attempts; ++attempt) {
    auto taken = take_file(folder, shared, false);
    if (taken && *taken) return StagingEntry{shared, std::move(**taken)};
    if (taken) break;  // a live writer holds it
    if (taken.error() == ELOOP) {
      ::unlinkat(folder, shared.c_str(), 0);  // a link is never a staging file: it is not followed, only removed
      continue;
    }
    if (!is_name_in_the_way(taken.error())) return std::unexpected(os_error_text(taken.error()));
    break;
  }
  for (int attempt = 0; attempt < own_name_attempts; ++attempt) {
    const fs::path own = own_name(target, suffix);
    auto taken = take_file(folder, own, true);
    if (taken && *taken) return StagingEntry{own, std::move(**taken)};
    if (!taken && taken.error() != EEXIST) return std::unexpected(os_error_text(taken.error()));
  }
  return std::unexpected(os_error_text(EEXIST));
}

std::expected<StagingEntry, std::string> create_staging_folder(const fs::path& target, std::string_view suffix) {
  const fs::path shared = staging_name(target, suffix);
  for (int attempt = 0; attempt < take_over_attempts; ++attempt) {
    auto made = make_folder(shared);
    if (made && *made) return StagingEntry{shared, std::move(**made)};
    if (made) break;  // taken over by another writer between its creation and its locking
    if (made.error() != EEXIST) return std::unexpected(os_error_text(made.error()));
    if (!clear_abandoned(shared)) break;
  }
  for (int attempt = 0; attempt < own_name_attempts; ++attempt) {
    const fs::path own = own_name(target, suffix);
    auto made = make_folder(own);
    if (made && *made) return StagingEntry{own, std::move(**made)};
    if (!made && made.error() != EEXIST) return std::unexpected(os_error_text(made.error()));
  }
  return std::unexpected(os_error_text(EEXIST));
}

}  // namespace orlek::core
