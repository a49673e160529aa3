// `LocalModInventory`: what the local mod scan found in a game folder, set against the mod whitelist;
// the scan's answer and the content of `mod-inventory.json` in the game folder (written after every
// successful scan, never read by the program). Records are written with every key in field order, an
// absent optional value as null.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {

inline constexpr std::string_view inventory_file_name = "mod-inventory.json";
inline constexpr std::string_view inventory_version = "1.0.0";

struct ModVerificationStatus {
  bool file_exists = false;
  bool hash_valid = false;
  bool size_valid = false;
  std::string last_check;  // RFC 3339 in UTC
};

constexpr auto describe(std::type_identity<ModVerificationStatus>) {
  return core::record("ModVerificationStatus", core::field("file_exists", &ModVerificationStatus::file_exists),
                      core::field("hash_valid", &ModVerificationStatus::hash_valid),
                      core::field("size_valid", &ModVerificationStatus::size_valid),
                      core::field("last_check", &ModVerificationStatus::last_check));
}

// One mod file found on disk, with the values its whitelist entry records.
struct InstalledModInfo {
  std::string mod_id;
  // The catalog mod id for an auto-detected file; none for a file found through the whitelist.
  std::optional<std::string> catalog_id;
  std::string file_name;
  std::string file_path;
  std::uint64_t file_size = 0;
  std::string file_hash;
  std::string mod_type;
  std::string status;  // "active" when the digest matches, else "corrupted"
  std::string installed_at;
  std::string last_verified;  // RFC 3339 in UTC
  std::string source;
  nlohmann::json metadata;
  ModVerificationStatus verification_status;
};

constexpr auto describe(std::type_identity<InstalledModInfo>) {
  return core::record(
      "InstalledModInfo", core::field("mod_id", &InstalledModInfo::mod_id),
      core::field("catalog_id", &InstalledModInfo::catalog_id), core::field("file_name", &InstalledModInfo::file_name),
      core::field("file_path", &InstalledModInfo::file_path), core::field("file_size", &InstalledModInfo::file_size),
      core::field("file_hash", &InstalledModInfo::file_hash), core::field("mod_type", &InstalledModInfo::mod_type),
      core::field("status", &InstalledModInfo::status), core::field("installed_at", &InstalledModInfo::installed_at),
      core::field("last_verified", &InstalledModInfo::last_verified), core::field("source", &InstalledModInfo::source),
      core::field("metadata", &InstalledModInfo::metadata),
      core::field("verification_status", &InstalledModInfo::verification_status));
}

// One finding of the scan. Kinds: a whitelisted file found ("mod"), a file not in the whitelist (its
// kind by extension), a whitelisted file absent ("missing"), a catalog file registered ("auto_detected").
struct ModScanDetail {
  std::string file_path;
  std::string file_type;
  std::optional<std::string> mod_id;
  std::optional<std::string> reason;
  std::optional<std::string> suggestion;
};

constexpr auto describe(std::type_identity<ModScanDetail>) {
  return core::record("ModScanDetail", core::field("file_path", &ModScanDetail::file_path),
                      core::field("file_type", &ModScanDetail::file_type),
                      core::field("mod_id", &ModScanDetail::mod_id), core::field("reason", &ModScanDetail::reason),
                      core::field("suggestion", &ModScanDetail::suggestion));
}

struct ModScanResult {
  std::uint64_t total_files = 0;
  std::uint64_t mod_files = 0;
  std::uint64_t unknown_files = 0;
  std::uint64_t corrupted_files = 0;
  std::uint64_t missing_files = 0;
  std::uint64_t scan_duration = 0;  // milliseconds
  std::string scan_date;            // RFC 3339 in UTC
  std::vector<ModScanDetail> details;
};

constexpr auto describe(std::type_identity<ModScanResult>) {
  return core::record(
      "ModScanResult", core::field("total_files", &ModScanResult::total_files),
      core::field("mod_files", &ModScanResult::mod_files), core::field("unknown_files", &ModScanResult::unknown_files),
      core::field("corrupted_files", &ModScanResult::corrupted_files),
      core::field("missing_files", &ModScanResult::missing_files),
      core::field("scan_duration", &ModScanResult::scan_duration), core::field("scan_date", &ModScanResult::scan_date),
      core::field("details", &ModScanResult::details));
}

struct LocalModInventory {
  std::string version{inventory_version};
  std::string last_scan;  // RFC 3339 in UTC, the end of the scan
  std::string game_path;  // as the caller gave it
  // The whitelisted files found, then the auto-detected ones.
  std::vector<InstalledModInfo> installed_mods;
  // The whitelist as the scan leaves it.
  std::vector<ModWhitelist> mod_whitelist;
  ModScanResult scan_results;
};

constexpr auto describe(std::type_identity<LocalModInventory>) {
  return core::record("LocalModInventory", core::field("version", &LocalModInventory::version),
                      core::field("last_scan", &LocalModInventory::last_scan),
                      core::field("game_path", &LocalModInventory::game_path),
                      core::field("installed_mods", &LocalModInventory::installed_mods),
                      core::field("mod_whitelist", &LocalModInventory::mod_whitelist),
                      core::field("scan_results", &LocalModInventory::scan_results));
}

// `{game_folder}/mod-inventory.json`.
std::filesystem::path inventory_file_path(const std::filesystem::path& game_folder);

// Replaces `mod-inventory.json` whole with the pretty-printed inventory (two-space indentation, no
// trailing newline). Failure: "Không thể lưu inventory: " + the system's text.
std::expected<void, std::string> write_mod_inventory(const std::filesystem::path& game_folder,
                                                     const LocalModInventory& inventory);

}  // namespace orlek::mods
