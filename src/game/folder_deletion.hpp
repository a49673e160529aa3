// delete_game_folder: removes a game folder completely, trying three strategies in turn: the whole tree
// in one go; entry by entry, renaming files that refuse deletion; and renaming the folder away before
// removing it under its new name.
//
// Before anything is deleted, a path that is empty, relative or holds NUL, "/", a mount root, the home
// folder and every folder above it, the system's folders (/usr, /etc and the like with everything in
// them; /home, /opt, /tmp and the like themselves) and the Wine prefix's Windows folders are refused. Every strategy works on a link itself, never on what it
// points to, and never enters another mounted file system.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "core/time_text.hpp"
#include "platform/user_folders.hpp"

namespace orlek::game {

// The file operations the strategies use, so that tests can make them fail where root cannot.
class FolderRemoval {
 public:
  virtual ~FolderRemoval() = default;
  // The folder and everything below it; a link is removed as a link.
  virtual std::error_code remove_tree(const std::filesystem::path& folder) = 0;
  // One entry that is not a folder (a link to a folder included).
  virtual std::error_code remove_file(const std::filesystem::path& path) = 0;
  virtual std::error_code remove_empty_folder(const std::filesystem::path& folder) = 0;
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
};

// The system's operations. The tree removal does not enter a folder on which another file system is
// mounted; it fails there with EXDEV.
class SystemFolderRemoval : public FolderRemoval {
 public:
  explicit SystemFolderRemoval(std::function<bool(const std::filesystem::path&)> is_mount_root);
  std::error_code remove_tree(const std::filesystem::path& folder) override;
  std::error_code remove_file(const std::filesystem::path& path) override;
  std::error_code remove_empty_folder(const std::filesystem::path& folder) override;
  std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) override;

 private:
  std::function<bool(const std::filesystem::path&)> is_mount_root_;
};

struct FolderDeletionServices {
  // The file operations; none: the system's, kept inside one file system by `is_mount_root`.
  FolderRemoval* removal = nullptr;
  std::function<bool(const std::filesystem::path&)> is_mount_root{};  // empty: platform::is_mount_root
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
