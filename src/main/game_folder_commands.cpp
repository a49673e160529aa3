#include "main/game_folder_commands.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "files/file_exists.hpp"
#include "game/integrity_cache.hpp"
#include "game/integrity_file.hpp"
#include "game/samp_cache_dir.hpp"
#include "platform/process_table.hpp"
#include "platform/wine_paths.hpp"

namespace orlek::main {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view game_executable_name = "gta_sa.exe";

// The game process that the last running check found, or 0. Only a hint of where to look first: it is
// read and matched in full again every time, so a process that ended, or a new one under its number, is
// never taken for the game.
std::atomic<pid_t> last_game_process{0};

fs::path canonical_or_given(const fs::path& path) {
  std::error_code error;
  fs::path resolved = fs::canonical(path, error);
  return error ? path : resolved;
}

// Whole seconds since 1970 times 1000; none for a time before 1970.
std::optional<std::uint64_t> whole_second_millis(fs::file_time_type written) {
  const auto since_epoch = fs::file_time_type::clock::to_sys(written).time_since_epoch();
  if (since_epoch.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::seconds>(since_epoch).count()) * 1000;
}

}  // namespace

bool check_game_running(const std::string& path, const GameProcessSources& sources) {
  const fs::path target = canonical_or_given(path);
  const fs::path wine_prefix = platform::wine_prefix(sources.env);
  const auto runs_from_target = [&](const platform::ProcessInfo& process) {
    auto program = platform::program_file(process, wine_prefix);
    if (!program || !program->has_parent_path() || program->parent_path() == *program) return false;
    return canonical_or_given(program->parent_path()) == target;
  };
  // While the game runs, the page asks every few seconds: the process found last time is looked at
  // first, and only when it is gone or no longer the game of this folder is the whole table read.
  if (pid_t last = last_game_process.load(std::memory_order_relaxed); last > 0) {
    const auto process = platform::read_process(sources.proc_root, last, game_executable_name);
    if (process && runs_from_target(*process)) return true;
    // Gone, or no longer the game: forgotten, so that the checks after the game ends read the table only.
    last_game_process.compare_exchange_strong(last, 0, std::memory_order_relaxed);
  }
  const platform::ProcessTable table = platform::snapshot_processes(sources.proc_root, game_executable_name);
  for (const platform::ProcessInfo& process : platform::find_process_by_name(table, game_executable_name)) {
    if (!runs_from_target(process)) continue;
    last_game_process.store(process.pid, std::memory_order_relaxed);
    return true;
  }
  return false;
}

std::expected<void, std::string> clear_game_integrity_cache(const std::string& install_path, files::Disk& disk) {
  const fs::path cache_file = fs::path(install_path) / game::integrity_cache_file_name;
  for (const fs::path& file : {cache_file, game::integrity_cache_backup(cache_file)}) {
    if (!files::something_exists_at(file)) continue;
    core::log::lazy(core::log::Level::info, core::log::target_main,
                    [&] { return "Removing integrity cache file " + file.string(); });
    // A folder at the cache's name is not removed: the file removal refuses it.
    if (auto error = disk.remove_file(file); error && error.value() != ENOENT) {
      return std::unexpected(core::os_error_text(error));
    }
  }
  return {};
}

nlohmann::json get_game_integrity_cache_info(const std::string& install_path) {
  const fs::path folder(install_path);
  const fs::path cache_file = folder / game::integrity_cache_file_name;
  nlohmann::json info = {{"exists", false},         {"backup_exists", false},        {"file_count", 0},
                         {"game_version", nullptr}, {"graphics_preset_id", nullptr}, {"cache_size", 0},
                         {"last_modified", nullptr}};
  if (files::something_exists_at(cache_file)) {
    info["exists"] = true;
    std::error_code error;
    const auto written = fs::last_write_time(cache_file, error);
    if (!error) {
      if (const auto size = fs::file_size(cache_file, error); !error) info["cache_size"] = size;
      if (auto millis = whole_second_millis(written)) info["last_modified"] = *millis;
    }
    if (auto cache = game::read_integrity_cache(cache_file)) {
      info["file_count"] = cache->files.size();
      info["game_version"] = cache->game_version;
      if (cache->graphics_preset_id) info["graphics_preset_id"] = *cache->graphics_preset_id;
    }
  }
  info["backup_exists"] = files::something_exists_at(game::integrity_cache_backup(cache_file));
  return info;
}

std::expected<void, std::string> clear_samp_cache(const std::string& server_ip, std::uint16_t server_port,
                                                  const std::optional<std::string>& custom_cache_root,
                                                  const platform::Environment& env, files::Disk& disk) {
  core::log::lazy(core::log::Level::info, core::log::target_main,
                  [&] { return "Clearing SAMP cache for " + server_ip + ":" + std::to_string(server_port); });
  auto folder = game::samp_cache_dir(server_ip, server_port, custom_cache_root, env);
  if (!folder) return std::unexpected(folder.error());
  if (!files::something_exists_at(*folder)) {
    core::log::lazy(core::log::Level::info, core::log::target_main,
                    [&] { return "SAMP cache folder does not exist: " + folder->string(); });
    return {};
  }
  if (auto error = disk.remove_tree(*folder)) return std::unexpected(core::os_error_text(error));
  core::log::lazy(core::log::Level::info, core::log::target_main,
                  [&] { return "Removed SAMP cache folder " + folder->string(); });
  return {};
}

}  // namespace orlek::main
