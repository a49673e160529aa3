/*
 * Builds the list of commands the page can call, each tying a name and a road to a body that
 * returns an Answer. row wraps every body in one shape: decode the declared arguments, stop at a
 * refusal, then hand the values on. The bodies are thin: they pass the values and the needed parts
 * of AppServices to a function in game, mods, discord, query or this namespace, and turn its
 * result into an Answer. No body captures anything, so what calls share here is the AppServices
 * behind the context, which asynchronous rows may use from several tasks at once.
 */
#include "main/command_table.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "core/record.hpp"
#include "discord/presence_client.hpp"
#include "game/download.hpp"
#include "game/extract.hpp"
#include "game/folder_deletion.hpp"
#include "game/integrity_cache.hpp"
#include "game/integrity_file.hpp"
#include "game/launch.hpp"
#include "game/maintenance.hpp"
#include "game/packages.hpp"
#include "game/server_cache_check.hpp"
#include "game/server_cache_download.hpp"
#include "game/server_cache_sync.hpp"
#include "game/verification.hpp"
#include "main/answers.hpp"
#include "main/config_folder.hpp"
#include "main/drive_commands.hpp"
#include "main/file_commands.hpp"
#include "main/folder_commands.hpp"
#include "main/game_folder_commands.hpp"
#include "mods/catalog_fetch.hpp"
#include "mods/local_scan.hpp"
#include "mods/mod_backup.hpp"
#include "mods/mod_download.hpp"
#include "mods/mod_install.hpp"
#include "mods/mod_repair.hpp"
#include "mods/mod_status.hpp"
#include "mods/mod_uninstall.hpp"
#include "mods/mod_verification.hpp"
#include "mods/whitelist_scan.hpp"
#include "query/server_query.hpp"

namespace orlek::main {
namespace {

using game::IntegrityFile;
using Text = std::string;
using OptionalText = std::optional<std::string>;
using Files = std::vector<IntegrityFile>;

// A row whose body receives the context and its decoded arguments, in the declared order.
template <class... Ts, class Body>
CommandRow row(std::string_view name, Road road, std::tuple<Arg<Ts>...> declared, Body body) {
  // The row keeps its own copies of the declared arguments and the body, as both are parameters of
  // this function and end before the command is called. The lambda is not mutable, so overlapping
  // calls of one asynchronous row only read those copies.
  return CommandRow{name, road, [declared, body](const ArgumentReader& reader, CommandContext& context) -> Answer {
                      auto decoded =
                          std::apply([&](const auto&... argument) { return reader.take_all(argument...); }, declared);
                      // A refused argument ends the call here, so no body starts with only part of
                      // its values.
                      if (!decoded) return std::unexpected(std::move(decoded.error()));
                      // The decoded tuple belongs to this one call, so its values can be moved
                      // out; a body parameter taken by value thus gets its text or file list
                      // without a copy.
                      return std::apply([&](auto&... values) { return body(context, std::move(values)...); }, *decoded);
                    }};
}

// Packs the declarations into the tuple type from which row deduces Ts; the order written here is
// the order of the body's parameters after the context. For an installPath and a modId, both
// declared as Text, the body takes a CommandContext&, a Text and a Text.
template <class... Ts>
std::tuple<Arg<Ts>...> args(Arg<Ts>... declared) {
  return {declared...};
}

// Commands that need the calling window refuse a call that did not come from an application window.
std::expected<void, std::string> require_window(const CommandContext& context) {
  if (!context.window) return std::unexpected(std::string("current webview is not a WebviewWindow"));
  return {};
}

// Each name must appear once: the dispatcher stops at the first row that matches, so a second row
// of the same name would never run. Neighbouring parameters often share the type Text, so the
// compiler cannot notice two that are swapped; keep the declaration, the lambda's parameters and
// the call in step.
std::vector<CommandRow> build_table() {
  // Rows on S wait for each other in arrival order, so a check_file_exists sent after
  // delete_file_if_exists runs once the deletion is over. Rows on A have no such order, among
  // themselves or against S rows; a caller that needs one step finished before the next must wait
  // for its answer.
  constexpr Road S = Road::sync;
  constexpr Road A = Road::async;
  std::vector<CommandRow> rows;
  rows.push_back(row("ensure_config_dir_exists", S, args(),
                     [](CommandContext&) { return to_answer(ensure_config_dir_exists()); }));
  // get_drives_info returns a plain list, which is wrapped as a success; a machine with no
  // suitable drive gives an empty list, not a failure.
  rows.push_back(row("get_drives_info", S, args(), [](CommandContext&) {
    return to_answer(std::expected<std::vector<DriveInfo>, std::string>(get_drives_info()));
  }));
  rows.push_back(row("delete_file_if_exists", S, args(path_arg<Text>("path")),
                     [](CommandContext&, Text path) { return to_answer(delete_file_if_exists(path)); }));
  rows.push_back(row("force_delete_file", S, args(path_arg<Text>("path")),
                     [](CommandContext&, Text path) { return to_answer(force_delete_file(path)); }));
  rows.push_back(row("get_protected_file_list", S, args(), [](CommandContext&) {
    return to_answer(std::expected<std::vector<Text>, std::string>(get_protected_file_list()));
  }));
  rows.push_back(
      row("launch_game_with_omp_launcher", A,
          args(arg<Text>("nickname"), arg<Text>("host"), arg<std::int32_t>("port"), arg<OptionalText>("password"),
               path_arg<Text>("gamePath"), arg<OptionalText>("gtaExeUrl"), arg<OptionalText>("ompLauncherUrl")),
          [](CommandContext& context, Text nickname, Text host, std::int32_t port, OptionalText password,
             Text game_path, OptionalText gta_exe_url, OptionalText omp_launcher_url) {
            // The first braces fill the launch request by position, so the values must stay in the
            // order of its fields; the second name their fields. http is passed as the whole
            // result of making the client, so a client that could not be made is left for the
            // launch function to report.
            return to_answer(game::launch_game_with_omp_launcher(
                {std::move(nickname), std::move(host), port, std::move(password), std::move(game_path),
                 std::move(gta_exe_url), std::move(omp_launcher_url)},
                {.settings = context.app.settings, .http = context.app.http}));
          }));
  rows.push_back(row("check_game_running", S, args(path_arg<Text>("path")), [](CommandContext&, Text path) {
    return to_answer(std::expected<bool, std::string>(check_game_running(path)));
  }));
  rows.push_back(row("check_folder_exists", S, args(path_arg<Text>("path")), [](CommandContext&, Text path) {
    return to_answer(std::expected<bool, std::string>(check_folder_exists(path)));
  }));
  rows.push_back(row("check_file_exists", S, args(path_arg<Text>("path")), [](CommandContext&, Text path) {
    return to_answer(std::expected<bool, std::string>(check_file_exists(path)));
  }));
  rows.push_back(row("reset_game_state_and_scan_folder", A,
                     args(path_arg<Text>("installPath"), arg<Files>("expectedFiles")),
                     [](CommandContext&, Text install_path, Files expected_files) {
                       return to_answer(std::expected<nlohmann::json, std::string>(
                           game::reset_game_state_and_scan_folder(install_path, expected_files)));
                     }));
  rows.push_back(row("smart_verify_game_integrity", A,
                     args(path_arg<Text>("installPath"), arg<Text>("gameVersion"), arg<Files>("expectedFiles"),
                          arg<std::vector<Text>>("forbiddenFiles"), arg<bool>("detectAllUnknownFiles"),
                          arg<OptionalText>("graphicsPresetId")),
                     [](CommandContext& context, Text install_path, Text game_version, Files expected_files,
                        std::vector<Text> forbidden_files, bool detect_all_unknown_files, OptionalText preset) {
                       // Six values fill the request by position, with detect_all_unknown_files
                       // between the forbidden list and the preset. The result is wrapped as a
                       // success, so what the check finds is reported inside VerificationResult
                       // and not as a failure text.
                       return to_answer(
                           std::expected<game::VerificationResult, std::string>(game::smart_verify_game_integrity(
                               {std::move(install_path), std::move(game_version), std::move(expected_files),
                                std::move(forbidden_files), detect_all_unknown_files, std::move(preset)},
                               context.app.events)));
                     }));
  // This runs on the command thread, whereas create_integrity_cache_after_install runs as a task,
  // so the two can overlap unless the page waits for one answer first.
  rows.push_back(
      row("clear_game_integrity_cache", S, args(path_arg<Text>("installPath")),
          [](CommandContext&, Text install_path) { return to_answer(clear_game_integrity_cache(install_path)); }));
  rows.push_back(row("get_game_integrity_cache_info", S, args(path_arg<Text>("installPath")),
                     [](CommandContext&, Text install_path) -> Answer {
                       return core::to_text(get_game_integrity_cache_info(install_path));
                     }));
  rows.push_back(
      row("clear_samp_cache", S,
          args(arg<Text>("serverIp"), arg<std::uint16_t>("serverPort"), path_arg<OptionalText>("customCacheRoot")),
          [](CommandContext&, Text server_ip, std::uint16_t server_port, OptionalText custom_cache_root) {
            return to_answer(clear_samp_cache(server_ip, server_port, custom_cache_root));
          }));
  rows.push_back(
      row("create_integrity_cache_after_install", A,
          args(path_arg<Text>("installPath"), arg<Text>("gameVersion"), arg<Files>("expectedFiles"),
               arg<OptionalText>("graphicsPresetId")),
          [](CommandContext& context, Text install_path, Text game_version, Files expected_files, OptionalText preset) {
            return to_answer(game::create_integrity_cache_after_install(
                {std::move(install_path), std::move(game_version), std::move(expected_files), std::move(preset)},
                context.app.events));
          }));
  rows.push_back(row("download_game_files", A,
                     args(path_arg<Text>("installPath"), arg<Text>("baseUrl"), arg<Files>("filesToDownload")),
                     [](CommandContext& context, Text install_path, Text base_url, Files files) {
                       return to_answer(
                           game::download_game_files({std::move(install_path), std::move(base_url), std::move(files)},
                                                     context.app.events, context.app.http));
                     }));
  // A synchronous row: while a large file is hashed, the synchronous calls queued behind it wait.
  rows.push_back(row("hash_file_sha256", S, args(path_arg<Text>("path")),
                     [](CommandContext&, Text path) { return to_answer(hash_file_sha256(path)); }));
  rows.push_back(row("extract_zip", A, args(path_arg<Text>("archivePath"), path_arg<Text>("outputPath")),
                     [](CommandContext& context, Text archive_path, Text output_path) {
                       // extract_zip takes the event sink first, then the archive and then the
                       // output; the two paths are both Text and would compile the wrong way
                       // round.
                       return to_answer(game::extract_zip(context.app.events, archive_path, output_path));
                     }));
  // As a task, the row can wait for the user's choice without holding up the command thread.
  // folder_picker may be null and is passed on as it is, because the dialog function answers that
  // case with a failure.
  rows.push_back(
      row("select_folder_dialog", A, args(arg<OptionalText>("title")), [](CommandContext& context, OptionalText title) {
        return to_answer(select_folder_dialog(title, context.app.folder_picker));
      }));
  // The file manager command comes from the settings, not from the page, so the page chooses only
  // the path.
  rows.push_back(
      row("open_folder_in_explorer", A, args(path_arg<Text>("path")), [](CommandContext& context, Text path) {
        return to_answer(open_folder_in_explorer(path, context.app.settings.file_manager_command));
      }));
  // The three discord rows are synchronous, so a presence sent after discord_init is set after the
  // init has returned. The bool is the success value: false still counts as an answer and not as a
  // failure.
  rows.push_back(row("discord_init", S, args(arg<Text>("clientId")), [](CommandContext&, Text client_id) {
    return to_answer(std::expected<bool, std::string>(discord::discord_init(client_id)));
  }));
  rows.push_back(row("discord_set_presence", S, args(arg<Text>("state"), arg<Text>("details")),
                     [](CommandContext&, Text state, Text details) {
                       return to_answer(
                           std::expected<bool, std::string>(discord::discord_set_presence(state, details)));
                     }));
  rows.push_back(row("discord_clear_presence", S, args(), [](CommandContext&) {
    discord::discord_clear_presence();
    // The answer does not depend on the clear: once it returns, the page gets a success without a
    // value.
    return to_answer(std::expected<void, std::string>());
  }));
  rows.push_back(row(
      "get_omp_online_players", S, args(arg<Text>("ip"), arg<std::uint16_t>("port")),
      [](CommandContext&, Text ip, std::uint16_t port) { return to_answer(query::get_omp_online_players(ip, port)); }));
  rows.push_back(row("check_mp_open_launcher_status", A, args(),
                     [](CommandContext&) { return to_answer(game::check_mp_open_launcher_status()); }));
  rows.push_back(row("install_mp_open_launcher", A, args(arg<OptionalText>("githubUrl")),
                     [](CommandContext& context, OptionalText github_url) {
                       return to_answer(game::install_mp_open_launcher(
                           github_url, {.settings = context.app.settings, .http = context.app.http}));
                     }));
  rows.push_back(row("smart_cache_download", A,
                     args(arg<Text>("cacheUrl"), arg<OptionalText>("integrityCacheUrl"), arg<Text>("serverIp"),
                          arg<std::uint16_t>("serverPort"), path_arg<OptionalText>("customCacheRoot")),
                     [](CommandContext& context, Text cache_url, OptionalText integrity_cache_url, Text server_ip,
                        std::uint16_t server_port, OptionalText custom_cache_root) {
                       // The request is filled by position, so integrity_cache_url must stay
                       // second: without one, the values are the cache URL, an empty optional, the
                       // server IP, a port such as 7777 and the cache root.
                       return to_answer(
                           game::smart_cache_download({std::move(cache_url), std::move(integrity_cache_url),
                                                       std::move(server_ip), server_port, std::move(custom_cache_root)},
                                                      context.app.events, context.app.http));
                     }));
  // Unlike the two cache download rows, this one is given no event sink, so its outcome reaches
  // the page through the answer.
  rows.push_back(row("check_samp_cache_integrity", A,
                     args(arg<Text>("cacheUrl"), arg<Text>("serverIp"), arg<std::uint16_t>("serverPort"),
                          path_arg<OptionalText>("customCacheRoot")),
                     [](CommandContext& context, Text cache_url, Text server_ip, std::uint16_t server_port,
                        OptionalText custom_cache_root) {
                       return to_answer(game::check_samp_cache_integrity(
                           {std::move(cache_url), std::move(server_ip), server_port, std::move(custom_cache_root)},
                           context.app.http));
                     }));
  rows.push_back(row("download_and_extract_cache", A,
                     args(arg<Text>("cacheUrl"), arg<Text>("serverIp"), arg<std::uint16_t>("serverPort"),
                          path_arg<OptionalText>("customCacheRoot")),
                     [](CommandContext& context, Text cache_url, Text server_ip, std::uint16_t server_port,
                        OptionalText custom_cache_root) {
                       return to_answer(game::download_and_extract_cache(
                           {std::move(cache_url), std::move(server_ip), server_port, std::move(custom_cache_root)},
                           context.app.events, context.app.http));
                     }));
  // The context goes unused: no settings or HTTP client are passed from here. All four values are
  // Text, so only their order tells the id, the URL and the hash apart.
  rows.push_back(row("install_mod_from_server", A,
                     args(path_arg<Text>("installPath"), arg<Text>("modId"), arg<Text>("modUrl"), arg<Text>("modHash")),
                     [](CommandContext&, Text install_path, Text mod_id, Text mod_url, Text mod_hash) {
                       return to_answer(mods::install_mod_from_server(install_path, mod_id, mod_url, mod_hash));
                     }));
  rows.push_back(row("uninstall_mod", A, args(path_arg<Text>("installPath"), arg<Text>("modId")),
                     [](CommandContext&, Text install_path, Text mod_id) {
                       return to_answer(mods::uninstall_mod(install_path, mod_id));
                     }));
  rows.push_back(row("force_uninstall_mod", A, args(path_arg<Text>("installPath"), arg<Text>("modId")),
                     [](CommandContext&, Text install_path, Text mod_id) {
                       // The result is wrapped as a success, so a forced removal that met trouble
                       // can show it only in ModUninstallResult.
                       return to_answer(std::expected<mods::ModUninstallResult, std::string>(
                           mods::force_uninstall_mod(install_path, mod_id)));
                     }));
  rows.push_back(row("scan_and_clean_whitelist", A, args(path_arg<Text>("installPath")),
                     [](CommandContext& context, Text install_path) -> Answer {
                       // Arguments are decoded before the body runs, so a call with a refused
                       // installPath and no window gets the argument's failure text and not this
                       // one. The check stands before the scan so that a refused call never starts
                       // it.
                       if (auto window = require_window(context); !window) return std::unexpected(window.error());
                       return to_answer(mods::scan_and_clean_whitelist(install_path));
                     }));
  rows.push_back(
      row("verify_mod_integrity", A, args(path_arg<Text>("installPath")),
          [](CommandContext&, Text install_path) { return to_answer(mods::verify_mod_integrity(install_path)); }));
  rows.push_back(row(
      "backup_mods_before_operation", A, args(path_arg<Text>("installPath")),
      [](CommandContext&, Text install_path) { return to_answer(mods::backup_mods_before_operation(install_path)); }));
  // The key is gamePath here, not installPath as in the neighbouring mod rows; the page must send
  // it under this name.
  rows.push_back(
      row("scan_local_mods", A, args(path_arg<Text>("gamePath")), [](CommandContext& context, Text game_path) {
        return to_answer(mods::scan_local_mods(game_path, context.app.settings, context.app.http));
      }));
  rows.push_back(row("update_mod_status", A,
                     args(path_arg<Text>("installPath"), arg<Text>("modId"), arg<Text>("status")),
                     [](CommandContext&, Text install_path, Text mod_id, Text status) {
                       return to_answer(mods::update_mod_status(install_path, mod_id, status));
                     }));
  rows.push_back(row("load_server_catalog", A, args(), [](CommandContext& context) {
    return to_answer(mods::load_server_catalog(context.app.settings, context.app.http));
  }));
  rows.push_back(row("download_mod_file", A,
                     args(arg<Text>("downloadUrl"), path_arg<Text>("targetPath"), arg<Text>("expectedHash"),
                          arg<std::uint64_t>("expectedSize"), arg<OptionalText>("modId"), arg<OptionalText>("modName")),
                     [](CommandContext& context, Text download_url, Text target_path, Text expected_hash,
                        std::uint64_t expected_size, OptionalText mod_id, OptionalText mod_name) {
                       // The fields are named, so the texts cannot change places unnoticed, but
                       // C++ wants the names in the order of their declaration. expected_size has
                       // 64 bits, enough for files past 4294967295 bytes.
                       return to_answer(mods::download_mod_file({.download_url = std::move(download_url),
                                                                 .target_path = std::move(target_path),
                                                                 .expected_hash = std::move(expected_hash),
                                                                 .expected_size = expected_size,
                                                                 .mod_id = std::move(mod_id),
                                                                 .mod_name = std::move(mod_name)},
                                                                context.app.http));
                     }));
  rows.push_back(
      row("delete_game_folder", A, args(path_arg<Text>("installPath")),
          [](CommandContext&, Text install_path) { return to_answer(game::delete_game_folder(install_path)); }));
  rows.push_back(row(
      "repair_mod_integrity", A, args(path_arg<Text>("installPath")), [](CommandContext& context, Text install_path) {
        return to_answer(mods::repair_mod_integrity(install_path, context.app.settings, context.app.http));
      }));
  rows.push_back(row("verify_file_integrity", A,
                     args(path_arg<Text>("filePath"), arg<Text>("expectedHash"), arg<std::uint64_t>("expectedSize")),
                     [](CommandContext&, Text file_path, Text expected_hash, std::uint64_t expected_size) {
                       return to_answer(game::verify_file_integrity(file_path, expected_hash, expected_size));
                     }));
  return rows;
}

}  // namespace

std::span<const CommandRow> command_table() {
  // Built on the first call and not changed after that, so the returned span and the row pointers
  // that a Dispatcher queues stay valid until the program's statics are destroyed. C++ runs this
  // first build once even if several threads call together.
  static const std::vector<CommandRow> table = build_table();
  return table;
}

}  // namespace orlek::main
