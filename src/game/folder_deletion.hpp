// delete_game_folder: removes a game folder completely, trying three strategies in turn: the whole tree
// in one go; entry by entry, renaming files that refuse deletion; and renaming the folder away before
// removing it under its new name.
//
// Before anything is deleted, a path that is empty, relative or holds NUL, "/", a mount root, the home
// folder and every folder above it, the system's folders (/usr, /etc and the like with everything in
// them; /home, /opt, /tmp and the like themselves) and the Wine prefix's Windows folders are refused.
// Every strategy works on a link itself, never on what it points to, and never enters another mounted
// file system: the tree removals are the platform disk's (files/disk.hpp), which stop at any mount
// root below the folder with EXDEV, and the entry-by-entry strategy stops there too.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "core/time_text.hpp"
#include "files/disk.hpp"
#include "platform/user_folders.hpp"

namespace orlek::game {

struct FolderDeletionServices {
  // The removals and renames of the strategies: the system's disk, or a test's that makes them fail.
  std::reference_wrapper<files::Disk> disk = files::system_disk();
  // Where the guard and the second strategy stop; empty: files::is_mount_root.
  std::function<bool(const std::filesystem::path&)> is_mount_root{};
  // The seconds in the names of renamed folders and files; none: the system clock.
  const core::Clock* clock = nullptr;
  // For the home folder that is never deleted.
  platform::Environment environment = platform::process_environment;
  // The pause after a failed attempt to delete a file in the second strategy.
  std::chrono::milliseconds retry_pause{100};
};

// Answers "Đã xóa thành công thư mục game: " and the path, or the failure's text.
std::expected<std::string, std::string> delete_game_folder(const std::string& install_path,
                                                           const FolderDeletionServices& services = {});

// The second strategy on its own: deletes `path` entry by entry; answers the first error's text.
std::expected<void, std::string> delete_path_manually(const std::filesystem::path& path,
                                                      const FolderDeletionServices& services = {});

}  // namespace orlek::game
