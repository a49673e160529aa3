// The whitelist security scan: every entry of a game folder's mod whitelist goes through the security
// check with the values it records (the file itself is not opened), and the entries that fail are
// removed from `mod-whitelist.json`. It runs when the page asks (`scan_and_clean_whitelist`) and once
// at start-up (`startup_whitelist_scan`), normally before any catalog is cached, so with the fallback
// rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "mods/catalog_cache.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {

// The answer of a scan. Its keys are written in alphabetical order, so the fields stand in that order.
struct WhitelistScanReport {
  std::uint64_t current_count = 0;
  // "Whitelist scan complete. Removed {removed_count} suspicious mods."
  std::string message;
  std::uint64_t original_count = 0;
  std::uint64_t removed_count = 0;
  // Always true: a scan that cannot finish is an error instead.
  bool success = true;
  // "{file_name} ({mod_id}) - Failed security validation" per removed entry, in whitelist order.
  std::vector<std::string> suspicious_mods;
};

constexpr auto describe(std::type_identity<WhitelistScanReport>) {
  return core::record("WhitelistScanReport", core::field("current_count", &WhitelistScanReport::current_count),
                      core::field("message", &WhitelistScanReport::message),
                      core::field("original_count", &WhitelistScanReport::original_count),
                      core::field("removed_count", &WhitelistScanReport::removed_count),
                      core::field("success", &WhitelistScanReport::success),
                      core::field("suspicious_mods", &WhitelistScanReport::suspicious_mods));
}

enum class EntryVerdict { keep, drop };

// The check of one entry with what the cache holds at that moment. A dropped entry is appended to `removed` and
// its text to `suspicious`.
EntryVerdict check_whitelist_entry_security(const std::filesystem::path& game_folder, const ModWhitelist& entry,
                                            std::vector<ModWhitelist>& removed, std::vector<std::string>& suspicious,
                                            const ServerCatalogCache& cache = server_catalog_cache());

// The scan. The file is rewritten only when an entry was removed (and deleted when none is kept), under
// the folder's whitelist lock from a fresh load of the list to its save. Failures are the load and
// save texts of the whitelist; a lock that another holds for longer than `lock_wait` is "Không thể ghi
// mod whitelist: " + its reason.
std::expected<WhitelistScanReport, std::string> remove_suspicious_whitelist_entries(
    const std::filesystem::path& game_folder, const ServerCatalogCache& cache = server_catalog_cache(),
    std::chrono::milliseconds lock_wait = files::folder_lock_wait);

// The command `scan_and_clean_whitelist` (its caller checks that an application window called it).
std::expected<WhitelistScanReport, std::string> scan_and_clean_whitelist(const std::string& install_path);

// The scan that the start-up thread runs once the window "main" exists and a game folder was found.
// Failures are dropped; a scan that removed entries is logged.
void startup_whitelist_scan(const std::filesystem::path& game_folder,
                            const ServerCatalogCache& cache = server_catalog_cache());

}  // namespace orlek::mods
