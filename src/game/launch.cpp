/*
 * Carries a launch from the admission flag to a final message, on the calling thread and in one
 * fixed order. The public entry point takes the flag and hands over to run_launch, which waits out
 * an older game, checks samp.dll, prepares both executables and the client package, starts the
 * launcher and then looks for the game. A step that fails returns its text at once, so nothing is
 * started unless the earlier steps let it through. Once the launcher is running the answer is a
 * success text, whether or not the game is seen.
 */
#include "game/launch.hpp"

#include <exception>
#include <filesystem>
#include <ranges>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "files/file_sha256.hpp"
#include "game/integrity_file.hpp"
#include "platform/process_table.hpp"
#include "platform/spawn.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;
using core::log::target_main;

// Gives the flag back on every way out of the launch that took it.
class LaunchFlagHold {
 public:
  // Expects a flag that the caller has already set; the constructor doesn't set it, and the
  // destructor clears it whatever its value.
  explicit LaunchFlagHold(std::atomic<bool>& flag) : flag_(flag) {}
  ~LaunchFlagHold() { flag_.exchange(false); }
  // A copy would clear the flag when it died, letting a second launch in while the first still
  // runs.
  LaunchFlagHold(const LaunchFlagHold&) = delete;
  LaunchFlagHold& operator=(const LaunchFlagHold&) = delete;

 private:
  std::atomic<bool>& flag_;
};

// Takes a fresh snapshot on each call, so the loops below see processes come and go between polls.
bool game_process_running(const LaunchServices& services) {
  platform::ProcessTable table = services.snapshot_processes();
  auto found = platform::find_process_by_name(table, game_process_name);
  return found.begin() != found.end();
}

// Reaching the limit is not a failure: the wait logs a warning and the launch goes on beside the
// old process. With the default timing it looks about every 500 ms and gives up at the first look
// that still finds the game after 5 seconds.
void wait_for_previous_game_exit(const LaunchServices& services) {
  const LaunchTiming& timing = services.timing;
  auto start = std::chrono::steady_clock::now();
  while (game_process_running(services)) {
    // Measured on the steady clock, so a change of the system time neither shortens nor stretches
    // the wait.
    if (std::chrono::steady_clock::now() - start >= timing.previous_exit_limit) {
      core::log::line(Level::warn, target_main, "Timeout waiting for game process ", game_process_name,
                      " to complete naturally");
      break;
    }
    std::this_thread::sleep_for(timing.previous_exit_poll);
  }
  // This pause is taken on every path, also when no game was running at the first look.
  std::this_thread::sleep_for(timing.after_previous_exit);
}

// Returns at the first sighting. With the default timing a game that never appears costs 5 × 500 +
// 5 × 800 + 10 × 1200 = 18,500 ms of pauses, since the last attempt is followed by a pause too.
bool wait_for_game_process(const LaunchServices& services) {
  const LaunchTiming& timing = services.timing;
  for (int attempt = 1; attempt <= timing.watch_attempts; ++attempt) {
    if (game_process_running(services)) {
      core::log::line(Level::info, target_main, "🎮 GTA SA process detected on attempt ", attempt);
      return true;
    }
    std::this_thread::sleep_for(attempt <= 5    ? timing.watch_pause_early
                                : attempt <= 10 ? timing.watch_pause_middle
                                                : timing.watch_pause_late);
  }
  return false;
}

// One executable of the game folder that must match its digest, with the package that brings it.
struct RequiredExecutable {
  std::string_view file_name;
  // Names what is being prepared in the text of a failed re-fetch: "launcher", "game".
  std::string_view prepared;
  // Refers to the string in the settings, which must outlive this object.
  const std::string& digest;
  // Puts the package's files into the game folder. It may be called twice for one executable: once
  // because the file is missing and once because its digest is wrong.
  std::function<std::expected<void, std::string>()> fetch;
};

// Success means that the file on disk matched the digest, whether it was already there or has just
// been fetched. A mismatch earns one more fetch and one more comparison, then the launch fails. A
// file whose digest can't be computed fails at once, without another fetch.
std::expected<void, std::string> ensure_executable(const fs::path& game_folder, const RequiredExecutable& required,
                                                   const LaunchTiming& timing) {
  const std::string name(required.file_name);
  fs::path path = game_folder / name;
  std::error_code error;
  // With the error_code overload a failed lookup gives false instead of throwing, so it is handled
  // like a missing file.
  if (!fs::exists(path, error)) {
    core::log::line(Level::info, target_main, name, " not found, trying to download ZIP from configured URL...");
    if (auto fetched = required.fetch(); !fetched) {
      return std::unexpected("Không tìm thấy file " + name + " và không thể tải ZIP từ server: " + fetched.error());
    }
  }
  auto digest = files::compute_file_sha256(path);
  if (!digest) return std::unexpected("File " + name + " không thể kiểm tra được.");
  // Letter case is ignored, so the digest in the settings may be written in either case.
  if (core::equals_ignoring_ascii_case(*digest, required.digest)) return {};

  core::log::line(Level::warn, target_main, name, " có hash sai, tải lại: ", *digest);
  std::this_thread::sleep_for(timing.refetch_pause);
  if (auto fetched = required.fetch(); !fetched) {
    return std::unexpected("Đang chuẩn bị " + std::string(required.prepared) + ", vui lòng thử lại trong giây lát.");
  }
  auto second = files::compute_file_sha256(path);
  if (!second) return std::unexpected("File " + name + " vẫn có vấn đề sau khi download và extract.");
  if (!core::equals_ignoring_ascii_case(*second, required.digest)) {
    return std::unexpected("File " + name + " từ ZIP vẫn không đúng hash.");
  }
  return {};
}

// Each option and its value are separate arguments, with the value right after its option.
// loggable_command_line relies on that order to find the password.
std::vector<platform::ProgramArgument> omp_launcher_args(const LaunchArgs& args) {
  std::vector<platform::ProgramArgument> arguments = {
      {"--host"}, {args.host},     {"--port"},     {std::to_string(args.port)},
      {"--name"}, {args.nickname}, {"--gamepath"}, {args.game_path, true},
  };
  // An empty password counts as none, so "--auth" is not passed without a usable value.
  if (args.password && !args.password->empty()) {
    arguments.push_back({"--auth"});
    arguments.push_back({*args.password});
  }
  return arguments;
}

// The command line as it may be logged: the join password never reaches the log.
std::string loggable_command_line(const fs::path& program, const std::vector<platform::ProgramArgument>& arguments) {
  std::string line = program.string();
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // The argument after "--auth" is replaced by a fixed number of asterisks, which hides the
    // password's length as well. The test on i keeps the first element from reading before the
    // start of the vector.
    bool secret = i > 0 && arguments[i - 1].text == "--auth";
    line += " " + (secret ? std::string("********") : arguments[i].text);
  }
  return line;
}

// Must run with the in-progress flag held, because it changes files in the game folder and starts
// a process.
std::expected<std::string, std::string> run_launch(const LaunchArgs& args, const LaunchServices& services) {
  const core::Settings& settings = services.settings;
  const fs::path game_folder = args.game_path;
  wait_for_previous_game_exit(services);

  std::error_code error;
  fs::path samp = game_folder / "samp.dll";
  // A folder without samp.dll passes this check; only an entry that is present can stop the launch
  // here.
  if (fs::file_status status = fs::status(samp, error); fs::exists(status)) {
    // Anything but a file under that name (a folder, say) is no library of the right size either.
    std::uintmax_t size = fs::is_regular_file(status) ? fs::file_size(samp, error) : 0;
    // Failing to read the size is logged and tolerated, unlike a size that was read and differs.
    if (error) {
      core::log::line(Level::warn, target_main, "Không thể đọc metadata của samp.dll: ", core::os_error_text(error));
    } else if (!fs::is_regular_file(status) || size != settings.samp_dll_expected_size) {
      return std::unexpected(std::string(
          "Phát hiện samp.dll không phải bản 0.3DL (1,466,368 bytes). Vui lòng sử dụng pack game SA-MP 0.3DL thay vì "
          "0.3.7."));
    }
  }

  PackageEnvironment packages{.settings = settings,
                              .http = services.http,
                              .environment = services.environment,
                              .timing = services.package_timing};
  // The lambda captures local variables by reference, so this object must not be kept beyond
  // run_launch.
  RequiredExecutable launcher{"omp-launcher.exe", "launcher", settings.omp_launcher_exe_digest,
                              [&] { return fetch_omp_launcher_package(game_folder, args.omp_launcher_url, packages); }};
  if (auto ready = ensure_executable(game_folder, launcher, services.timing); !ready)
    return std::unexpected(ready.error());

  if (auto client = ensure_mp_open_launcher(settings.default_mp_open_launcher_url, packages); !client) {
    return std::unexpected("Lỗi khi kiểm tra/cài đặt mp.open.launcher: " + client.error());
  }

  // Prepared last, so a bad launcher or client package ends the launch before any download of the
  // game executable.
  RequiredExecutable game{"gta_sa.exe", "game", settings.gta_sa_exe_digest,
                          [&] { return fetch_gta_sa_package(game_folder, args.gta_exe_url, packages); }};
  if (auto ready = ensure_executable(game_folder, game, services.timing); !ready) return std::unexpected(ready.error());

  platform::SpawnRequest request{.program = game_folder / "omp-launcher.exe",
                                 .arguments = omp_launcher_args(args),
                                 .working_folder = game_folder,
                                 .wine_command = settings.wine_command,
                                 .wine_prefix = platform::wine_prefix(services.environment)};
  core::log::line(Level::info, target_main, "Khởi chạy: ", loggable_command_line(request.program, request.arguments));
  auto started = platform::spawn_detached(request);
  if (!started) return std::unexpected("Không thể khởi chạy omp-launcher.exe: " + started.error());
  core::log::line(Level::info, target_main, "omp-launcher.exe đã khởi chạy, PID: ", *started);
  std::this_thread::sleep_for(services.timing.after_start);

  bool seen = false;
  // The launcher is already running here, so an exception while listing processes must not make
  // the launch look failed. It leaves seen false and leads to the "should be launching" answer.
  try {
    seen = wait_for_game_process(services);
  } catch (const std::exception& failure) {
    core::log::line(Level::warn, target_main, "Game process watch ended without an answer: ", failure.what());
  }
  if (seen) return std::string("\xEF\xBF\xBD Game launched successfully with Open.MP launcher!");
  core::log::line(Level::warn, target_main, "⚠️ omp-launcher started but GTA SA process not detected");
  return std::string("🚀 Open.MP launcher started. Game should be launching...");
}

}  // namespace

std::atomic<bool>& launch_in_progress() {
  // Trivially destructible, so no detached task can ever meet it destroyed.
  static std::atomic<bool> flag{false};
  return flag;
}

std::expected<std::string, std::string> launch_game_with_omp_launcher(const LaunchArgs& args,
                                                                      const LaunchServices& services) {
  bool idle = false;
  // Test and set are one atomic step, so of two simultaneous calls just one gets past this point.
  if (!services.in_progress.compare_exchange_strong(idle, true)) {
    return std::unexpected(std::string(launch_refused_text));
  }
  // Created only after the flag was won. If a refused call created it too, its destructor would
  // clear the flag of the launch still running.
  LaunchFlagHold hold(services.in_progress);
  return run_launch(args, services);
}

}  // namespace orlek::game
