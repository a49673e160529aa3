/*
 * Serialises holders of one folder in two layers: a mutex per key between threads, then flock on
 * the folder between processes. `folder_lock_key` gives both layers the same text, and the
 * returned FolderLock owns both holds.
 */
#include "platform/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <map>
#include <system_error>

namespace orlek::platform {
namespace {

namespace fs = std::filesystem;

struct LockRegistry {
  std::mutex guard;
  std::map<std::string, std::mutex> locks;

  std::mutex& lock_for(const std::string& key) {
    std::lock_guard held(guard);
    // Map nodes stay put and no entry is erased, so the reference stays valid after `guard` is
    // released.
    return locks.try_emplace(key).first->second;
  }
};

LockRegistry& registry() {
  static LockRegistry instance;
  return instance;
}

// The folder opened and flocked; not open when there is no folder to lock, or its file system refuses
// the lock (the in-process mutex still holds then).
core::UniqueFd lock_across_processes(const std::string& key) {
  core::UniqueFd folder(::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return {};
  while (::flock(folder.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return {};
  }
  return folder;
}

}  // namespace

std::string folder_lock_key(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  if (error) absolute = folder;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) resolved = absolute;
  resolved = resolved.lexically_normal();
  // A path still ending in a slash has no filename: "/g/" becomes "/g", while "/" stays.
  if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
  return resolved.string();
}

FolderLock FolderLock::hold(const fs::path& folder) {
  const std::string key = folder_lock_key(folder);
  // Taken first, so at most one thread per process waits in flock for this key.
  std::unique_lock in_process(registry().lock_for(key));
  core::UniqueFd flocked = lock_across_processes(key);
  return FolderLock(std::move(in_process), std::move(flocked));
}

}  // namespace orlek::platform
