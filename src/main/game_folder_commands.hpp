// The page's commands about one game folder and its server cache: whether the folder's game runs, the
// integrity cache files' information and removal, and the removal of a server's client cache.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "files/disk.hpp"
#include "platform/process_table.hpp"
#include "platform/user_folders.hpp"

namespace orlek::main {

// Where the game-running check looks: the process table and the Wine prefix through which the command
// lines of Windows programs are read.
struct GameProcessSources {
  std::filesystem::path proc_root = "/proc";
  platform::Environment env = platform::process_environment;
};

// True when a process named like "gta_sa.exe" runs a program file whose folder is `path` (both in
// canonical form where they can be resolved, compared component by component, letter case counting).
// A Windows program run by Wine is recognised through its command line. Never fails.
bool check_game_running(const std::string& path, const GameProcessSources& sources = {});

// Removes integrity-cache.json and then integrity-cache.json.bak from the game folder where they exist;
// the first failure answers its system text at once.
std::expected<void, std::string> clear_game_integrity_cache(const std::string& install_path,
                                                            files::Disk& disk = files::system_disk());

// {backup_exists, cache_size, exists, file_count, game_version, graphics_preset_id, last_modified}, keys
// in alphabetical order; whatever cannot be read keeps its default. `last_modified` is the last write
// time in milliseconds since 1970 counted in whole seconds, null before 1970. Never fails.
nlohmann::json get_game_integrity_cache_info(const std::string& install_path);

// Removes the server's client-cache folder (game::samp_cache_dir) with everything below it, when it
// exists, never leaving its file system. Fails with the folder rule's text or the removal's system text.
std::expected<void, std::string> clear_samp_cache(const std::string& server_ip, std::uint16_t server_port,
                                                  const std::optional<std::string>& custom_cache_root,
                                                  const platform::Environment& env = platform::process_environment,
                                                  files::Disk& disk = files::system_disk());

}  // namespace orlek::main
