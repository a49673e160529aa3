/*
 * Pairs the folder lock with the caller's own spelling of the folder and a pointer to `disk`,
 * which must outlive the result.
 */
#include "mods/whitelist_lock.hpp"

namespace orlek::mods {

std::expected<WhitelistLock, std::string> WhitelistLock::hold(const std::filesystem::path& game_folder,
                                                              std::chrono::milliseconds wait, files::Disk& disk) {
  auto lock = files::FolderLock::hold(game_folder, wait);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return WhitelistLock(game_folder, std::move(*lock), disk);
}

}  // namespace orlek::mods
