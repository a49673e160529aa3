#include "mods/whitelist_lock.hpp"

namespace orlek::mods {

WhitelistLock WhitelistLock::hold(const std::filesystem::path& game_folder) {
  return WhitelistLock(game_folder, platform::FolderLock::hold(game_folder));
}

}  // namespace orlek::mods
