// launch_game_with_omp_launcher: the last step of the play road. It admits one launch at a time, gives a
// game still running a few seconds to end, refuses a samp.dll of the wrong size, makes sure that the
// open.mp launcher, the client package and the game executable are in place (fetching what is missing
// or wrong), starts the launcher in the game folder with the server, the nickname and the join
// password, and watches for the game process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/settings.hpp"
#include "game/packages.hpp"
#include "platform/process_table.hpp"
#include "platform/user_folders.hpp"

namespace orlek::game {

// The process-wide flag that admits one launch at a time; false at start-up.
std::atomic<bool>& launch_in_progress();

// The waits of a launch; tests shorten them.
struct LaunchTiming {
  std::chrono::milliseconds previous_exit_poll{500};
  // A game process still running is waited for until this much time has passed.
  std::chrono::milliseconds previous_exit_limit{5'000};
  std::chrono::milliseconds after_previous_exit{500};
  std::chrono::milliseconds refetch_pause{800};
  std::chrono::milliseconds after_start{1'500};
  int watch_attempts = 20;
  // The pause after a watch attempt that did not see the game: attempts 1–5, 6–10, and the rest.
  std::chrono::milliseconds watch_pause_early{500};
  std::chrono::milliseconds watch_pause_middle{800};
  std::chrono::milliseconds watch_pause_late{1'200};
};

struct LaunchArgs {
  std::string nickname;
  std::string host;
  std::int32_t port = 0;
  std::optional<std::string> password;
  std::string game_path;
  std::optional<std::string> gta_exe_url;
  std::optional<std::string> omp_launcher_url;
};

// The process name the launch watches for.
inline constexpr std::string_view game_process_name = "gta_sa.exe";

// What a launch reaches beyond its arguments.
struct LaunchServices {
  const core::Settings& settings;
  // The application's client, for the packages a launch may fetch.
  const core::HttpClientResult& http;
  std::atomic<bool>& in_progress = launch_in_progress();
  // A fresh table of the system's processes (those named like the game), taken at every look.
  std::function<platform::ProcessTable()> snapshot_processes = [] {
    return platform::snapshot_processes("/proc", game_process_name);
  };
  // For LOCALAPPDATA and the Wine prefix.
  platform::Environment environment = platform::process_environment;
  LaunchTiming timing{};
  PackageTiming package_timing{};
};

inline constexpr const char* launch_refused_text = "A game launch process is already running. Please wait.";

// Answers "� Game launched successfully with Open.MP launcher!" (its first character is U+FFFD) when the
// game process was seen, "🚀 Open.MP launcher started. Game should be launching..." when it was not, or
// the error text of the step that failed.
std::expected<std::string, std::string> launch_game_with_omp_launcher(const LaunchArgs& args,
                                                                      const LaunchServices& services);

}  // namespace orlek::game
