#include "mods/whitelist_lock.hpp"

#include <map>
#include <string>
#include <system_error>

namespace orlek::mods {
namespace {

namespace fs = std::filesystem;

// One spelling per folder: absolute, links resolved as far as the folder exists, no "." or "..", no
// trailing separator.
std::string lock_key(const fs::path& folder) {
  std::error_code error;
  fs::path absolute = fs::absolute(folder, error);
  if (error) absolute = folder;
  fs::path resolved = fs::weakly_canonical(absolute, error);
  if (error) resolved = absolute;
  resolved = resolved.lexically_normal();
  if (!resolved.has_filename() && resolved != resolved.root_path()) resolved = resolved.parent_path();
  return resolved.string();
}

// Mutexes are created on first use and live as long as the process: a holder never finds its mutex
// gone, and the number of game folders one run touches is small.
struct LockRegistry {
  std::mutex guard;
  std::map<std::string, std::mutex> locks;

  std::mutex& lock_for(const std::string& key) {
    std::lock_guard held(guard);
    return locks.try_emplace(key).first->second;
  }
};

LockRegistry& registry() {
  static LockRegistry instance;
  return instance;
}

}  // namespace

WhitelistLock WhitelistLock::hold(const fs::path& game_folder) {
  std::mutex& folder_mutex = registry().lock_for(lock_key(game_folder));
  return WhitelistLock(game_folder, std::unique_lock(folder_mutex));
}

}  // namespace orlek::mods
