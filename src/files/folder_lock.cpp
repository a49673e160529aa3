#include "files/folder_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <thread>

namespace orlek::files {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct LockRegistry {
  std::mutex guard;
  std::map<std::string, std::timed_mutex> locks;

  std::timed_mutex& lock_for(const std::string& key) {
    std::lock_guard held(guard);
    return locks.try_emplace(key).first->second;
  }
};

LockRegistry& registry() {
  static LockRegistry instance;
  return instance;
}

// "30 s", or "250 ms" for a wait that is no whole number of seconds.
std::string wait_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " s";
  return std::to_string(wait.count()) + " ms";
}

std::string still_locked_text(const std::string& key, std::chrono::milliseconds wait) {
  return "the folder " + key + " stays locked by another command or launcher (waited " + wait_text(wait) + ")";
}

enum class CrossProcess { locked, busy };

// The folder opened and flocked by `deadline`; not open when there is no folder to lock, or its file
// system refuses the lock (the in-process mutex still holds then). flock has no time limit of its own,
// so the lock is tried without waiting, with pauses that grow from 1 ms to 50 ms: a holder that lets go
// is followed within a few milliseconds, and a long wait costs a few calls a second.
CrossProcess lock_across_processes(const std::string& key, Clock::time_point deadline, UniqueFd& locked) {
  UniqueFd folder(::open(key.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return CrossProcess::locked;
  auto pause = std::chrono::milliseconds(1);
  while (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return CrossProcess::locked;
    const auto now = Clock::now();
    if (now >= deadline) return CrossProcess::busy;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  locked = std::move(folder);
  return CrossProcess::locked;
}

}  // namespace

std::string folder_lock_key(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  if (error) absolute = folder;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) resolved = absolute;
  resolved = resolved.lexically_normal();
  if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
  return resolved.string();
}

std::expected<FolderLock, std::string> FolderLock::hold(const fs::path& folder, std::chrono::milliseconds wait) {
  const auto deadline = Clock::now() + wait;
  const std::string key = folder_lock_key(folder);
  std::unique_lock in_process(registry().lock_for(key), deadline);
  if (!in_process.owns_lock()) return std::unexpected(still_locked_text(key, wait));
  UniqueFd flocked;
  if (lock_across_processes(key, deadline, flocked) == CrossProcess::busy) {
    return std::unexpected(still_locked_text(key, wait));
  }
  return FolderLock(std::move(in_process), std::move(flocked));
}

}  // namespace orlek::files
