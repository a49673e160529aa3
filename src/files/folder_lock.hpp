// The lock of one folder for a read-change-write of a file in it (the mod whitelist, the integrity
// cache): within this process one mutex per folder, and across processes an advisory lock (flock) on
// the folder itself, so that two launchers working on one game folder never lose each other's change.
// No file is created for it: the folder is opened read-only and locked as it is.
//
// Every spelling of one folder ("/g", "/g/", "/g/./", "/g/sub/..", a link to it) is the same key,
// because the key is the folder's resolved path. A folder that does not exist yet is locked within this
// process only. The lock is not recursive, and one folder has one lock whatever file is changed in it:
// hold it only around one read-change-write, never across a walk, a hash or a network wait, and never
// take it twice.
//
// The wait for it is bounded: any process may flock a folder, and one that never lets go must not
// stall a command for ever. A holder that waited in vain answers the reason, for the command to word
// its own failure around it.
//
// The mutexes are created on first use and live as long as the process, so a holder never finds its
// mutex gone; one run touches few folders.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>

#include "files/unique_fd.hpp"

namespace orlek::files {

// How long a command waits for a folder's lock before it gives up.
inline constexpr std::chrono::milliseconds folder_lock_wait = std::chrono::seconds(30);

class FolderLock {
 public:
  // Waits up to `wait` until no other holder of this folder's lock remains, in this process or
  // another. After that: "the folder {key} stays locked by another command or launcher (waited 30 s)".
  [[nodiscard]] static std::expected<FolderLock, std::string> hold(const std::filesystem::path& folder,
                                                                   std::chrono::milliseconds wait = folder_lock_wait);

  FolderLock(FolderLock&&) noexcept = default;
  FolderLock& operator=(FolderLock&&) = delete;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock() = default;

 private:
  FolderLock(std::unique_lock<std::timed_mutex> in_process, UniqueFd folder)
      : in_process_(std::move(in_process)), folder_(std::move(folder)) {}

  // Declared first, released last: the other processes' turn comes before this process's next holder.
  std::unique_lock<std::timed_mutex> in_process_;
  // Holds the flock; closing it releases the lock. Not open for a folder that does not exist.
  UniqueFd folder_;
};

// The key of a folder's lock: absolute, links resolved as far as the folder exists, no "." or "..",
// no trailing separator.
std::string folder_lock_key(const std::filesystem::path& folder);

}  // namespace orlek::files
