// What the backend does on its own at start-up: once the window "main" exists, one detached thread
// looks for the game folder and, when it finds one, runs the start-up whitelist scan on it. Nothing of
// this reaches the page.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/user_folders.hpp"

namespace orlek::main {

// What the start-up thread needs of the running application.
class ApplicationHandle {
 public:
  virtual ~ApplicationHandle() = default;
  // True while a window with this label exists and shows its own web view. Callable from any thread.
  [[nodiscard]] virtual bool has_window(std::string_view label) const = 0;
};

// The scan that the start-up thread runs to completion on the game folder it found; its outcome is the
// scan's own business.
using StartupScan = std::function<void(const std::filesystem::path& game_folder)>;

// The folders where the game is installed by default, in the order they are tried: the Windows
// install folders as the Wine prefix holds them.
std::vector<std::filesystem::path> default_game_folders(
    const platform::Environment& env = platform::process_environment);

// GTA_SA_PATH exactly as it is set (an empty value gives no folder, with no fallback); when it is unset
// or not UTF-8, the first of `folders` that holds an entry named "gta_sa.exe"; else empty.
std::filesystem::path find_game_folder(const platform::Environment& env,
                                       std::span<const std::filesystem::path> folders);

// The body of the start-up thread: finds the game folder and, when there is one and the window "main"
// exists, runs `scan` on it.
void startup_scan_thread(const ApplicationHandle& app, const StartupScan& scan,
                         const platform::Environment& env = platform::process_environment);

// Called once the event loop is ready and the window "main" exists: starts `startup_scan_thread` on a
// detached thread and returns at once.
void setup_hook(std::shared_ptr<const ApplicationHandle> app, StartupScan scan);

// The start-up thread's scan: the mods library's whitelist scan with the cached catalog (none yet, so its
// fallback rules) on the game folder.
void startup_whitelist_scan(const std::filesystem::path& game_folder);

}  // namespace orlek::main
