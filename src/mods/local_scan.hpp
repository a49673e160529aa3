// scan_local_mods: what is really in a game folder, set against the mod whitelist and the server
// catalog.
//
// The scan drops whitelist entries whose files are gone, walks the game folder and its usual mod
// folders, checks every whitelisted file it finds by size and SHA-256, lists the files the whitelist
// does not know, registers catalog files that are present but not yet whitelisted ("auto_detected"),
// and answers a LocalModInventory. It rewrites `mod-whitelist.json` (also when nothing changed, "[]"
// for an empty list) and `mod-inventory.json`, and refreshes the catalog cache.
//
// The catalog is fetched before any lock is taken, so that no network wait happens under it, and the
// walk and the digests take none either: the folder's whitelist lock is held only around the
// clean-up's read-change-write (when it has something to drop) and around the final write, which
// reads the list again and adds the detected entries to it, so that entries other commands added
// during the scan are kept. Whitelist paths and
// catalog paths that are not safe paths inside the game folder are never joined to it: such entries
// count as absent, such catalog files are not detected.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/settings.hpp"
#include "core/time_text.hpp"
#include "files/folder_lock.hpp"
#include "mods/catalog_cache.hpp"
#include "mods/catalog_fetch.hpp"
#include "mods/mod_inventory.hpp"

namespace orlek::mods {

// Walked in this order: the game folder itself ("") and then these sub-folders of it. A file reached
// by two walks is examined once.
inline constexpr std::array<std::string_view, 7> mod_scan_folders = {"",       "mods",  "cleo",   "textures",
                                                                     "models", "audio", "scripts"};

// The kind of a file that the whitelist does not know, by the lower-cased text after the last "." of
// its name (a leading dot starts no extension): "cleo_script", "asi_plugin", "vehicle_model",
// "texture_file", "audio_file", "sound_file", else "unknown".
std::string unknown_file_type_by_extension(std::string_view file_name);

// The scan. Failures: "Không thể lưu whitelist: " + the system's text or the reason of a lock that
// another holds for longer than `lock_wait` (then no inventory is written, as for a game folder that
// does not exist), "Không thể lưu inventory: " + the system's text. A clean-up that cannot have the
// lock is passed over with its warning, as one that cannot write.
std::expected<LocalModInventory, std::string> build_local_mod_inventory(
    const std::string& game_path, const core::Settings& settings, const core::HttpClientResult& http,
    ServerCatalogCache& cache = server_catalog_cache(), const CatalogFetchTiming& timing = {},
    const core::Clock& clock = core::SystemClock(), std::chrono::milliseconds lock_wait = files::folder_lock_wait);

// The command `scan_local_mods`.
std::expected<LocalModInventory, std::string> scan_local_mods(const std::string& game_path,
                                                              const core::Settings& settings,
                                                              const core::HttpClientResult& http);

}  // namespace orlek::mods
