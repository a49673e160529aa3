/*
 * Picks the game folder at start-up and hands it to a scan away from the calling thread.
 * setup_hook starts the task; the task lists the default folders, lets find_game_folder choose,
 * and ends silently when there is no folder or no main window.
 */
#include "main/startup.hpp"

#include <system_error>

#include "core/tasks.hpp"
#include "mods/whitelist_scan.hpp"
#include "core/utf8_text.hpp"

namespace orlek::main {
namespace {

constexpr std::string_view game_folder_variable = "GTA_SA_PATH";
constexpr std::string_view game_executable = "gta_sa.exe";
constexpr std::string_view main_window = "main";

}  // namespace

std::vector<std::filesystem::path> default_game_folders(const platform::Environment& env) {
  const auto prefix = platform::wine_prefix(env);
  // Order matters when several folders hold the game: the "Program Files (x86)" one wins over the
  // rest.
  return {
      prefix / "drive_c" / "Program Files (x86)" / "Rockstar Games" / "GTA San Andreas",
      prefix / "drive_c" / "Program Files" / "Rockstar Games" / "GTA San Andreas",
      prefix / "dosdevices" / "d:" / "GTA San Andreas",
      prefix / "dosdevices" / "e:" / "GTA San Andreas",
  };
}

std::filesystem::path find_game_folder(const platform::Environment& env,
                                       std::span<const std::filesystem::path> folders) {
  // The variable's folder is taken without looking for the executable in it, unlike the listed
  // folders.
  if (auto value = env(game_folder_variable); value && core::is_valid_utf8(*value)) return *value;
  for (const auto& folder : folders) {
    // A folder that cannot be looked up counts as a miss, and the search goes on.
    std::error_code error;
    // Any entry counts, a folder named like the executable too.
    if (std::filesystem::exists(folder / game_executable, error)) return folder;
  }
  return {};
}

void startup_scan_thread(const ApplicationHandle& app, const StartupScan& scan, const platform::Environment& env) {
  const auto folders = default_game_folders(env);
  const auto game_folder = find_game_folder(env, folders);
  if (game_folder.empty()) return;
  if (!app.has_window(main_window)) return;
  scan(game_folder);
}

// The task owns the handle and the scan because this function returns while the thread may still
// be using them; startup_scan_thread itself only borrows both.
void setup_hook(std::shared_ptr<const ApplicationHandle> app, StartupScan scan) {
  // A thread that cannot be started means no scan; the page is never affected.
  core::spawn_task([app = std::move(app), scan = std::move(scan)] { startup_scan_thread(*app, scan); });
}

void startup_whitelist_scan(const std::filesystem::path& game_folder) { mods::startup_whitelist_scan(game_folder); }

}  // namespace orlek::main
