// The mod whitelist of one game folder: `mod-whitelist.json` directly in that folder, a JSON array of
// `ModWhitelist` entries, one per accepted mod file, in an order every operation keeps.
//
// The file is pretty-printed with two-space indentation and no trailing newline; `metadata` objects are
// written with their keys in alphabetical order. No file means an empty whitelist. Every write replaces
// the file whole and durably (through a hidden ".part" file flushed to the disk and renamed over it),
// and every read-change-write holds the folder's WhitelistLock (whitelist_lock.hpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "mods/whitelist_lock.hpp"

namespace orlek::mods {

inline constexpr std::string_view whitelist_file_name = "mod-whitelist.json";

// One accepted mod file.
struct ModWhitelist {
  std::string mod_id;
  // The name shown for the entry: the file's own name, or the mod's name for a downloaded file.
  std::string file_name;
  // Where the file lies, joined to the game folder by every reader ("/" separators).
  std::string file_path;
  std::uint64_t file_size = 0;
  // SHA-256 as hexadecimal text, in the letter case its producer gave.
  std::string file_hash;
  std::string mod_type;
  // RFC 3339 in UTC.
  std::string installed_at;
  std::string source;
  // Free data of the producer; null or an object. Required, but may be null.
  nlohmann::json metadata;

  bool operator==(const ModWhitelist&) const = default;
};

constexpr auto describe(std::type_identity<ModWhitelist>) {
  return core::record(
      "ModWhitelist", core::field("mod_id", &ModWhitelist::mod_id), core::field("file_name", &ModWhitelist::file_name),
      core::field("file_path", &ModWhitelist::file_path), core::field("file_size", &ModWhitelist::file_size),
      core::field("file_hash", &ModWhitelist::file_hash), core::field("mod_type", &ModWhitelist::mod_type),
      core::field("installed_at", &ModWhitelist::installed_at), core::field("source", &ModWhitelist::source),
      core::field("metadata", &ModWhitelist::metadata));
}

// `{game_folder}/mod-whitelist.json`.
std::filesystem::path whitelist_file_path(const std::filesystem::path& game_folder);

// The entries in file order; an empty list when nothing exists at the path. Failures:
// "Không thể đọc mod whitelist: " + the system's text (also for text that is not UTF-8, and at once
// for a folder, FIFO or device standing at the name),
// "Không thể parse mod whitelist: " + the reader's text with its line and column.
std::expected<std::vector<ModWhitelist>, std::string> load_mod_whitelist(const std::filesystem::path& game_folder);

// Writes the list as the whole file, or deletes the file when the list is empty (nothing there is
// success). Failures: "Không thể ghi mod whitelist: " or "Không thể xóa whitelist rỗng: " + the
// system's text. The caller holds the folder's lock from the load that the list came from.
std::expected<void, std::string> save_mod_whitelist(const WhitelistLock& held,
                                                    const std::vector<ModWhitelist>& entries);

// The folder's lock for one read-change-write of the whitelist. A lock that another still holds after
// `lock_wait` is "Không thể ghi mod whitelist: " + the lock's reason, the text of a failed write.
std::expected<WhitelistLock, std::string> lock_whitelist_for_change(
    const std::filesystem::path& game_folder, std::chrono::milliseconds lock_wait = files::folder_lock_wait);

// Loads, replaces the first entry with the same mod_id in its place or appends the entry, and writes
// the file; under the folder's lock, which it takes itself. A load failure is answered unchanged and
// leaves the file untouched; a write failure, or a lock still held by another after `lock_wait`, is
// "Không thể ghi mod whitelist: " + the system's text or the lock's reason.
std::expected<void, std::string> upsert_whitelist_entry(const std::filesystem::path& game_folder,
                                                        const ModWhitelist& entry,
                                                        std::chrono::milliseconds lock_wait = files::folder_lock_wait);
// The same with the folder's lock already held by the caller.
std::expected<void, std::string> upsert_whitelist_entry(const WhitelistLock& held, const ModWhitelist& entry);

// Every entry whose mod_id equals `mod_id` byte for byte, in list order. The view refers to `entries`.
inline auto find_entry_by_mod_id(const std::vector<ModWhitelist>& entries, std::string mod_id) {
  return entries |
         std::views::filter([id = std::move(mod_id)](const ModWhitelist& entry) { return entry.mod_id == id; });
}
void find_entry_by_mod_id(std::vector<ModWhitelist>&&, std::string) = delete;  // the view would outlive the list

// The file's text for a list, as every writer of the file writes it ("[]" for an empty list).
std::string mod_whitelist_text(const std::vector<ModWhitelist>& entries);

// Replaces the file's content with `text` in one step, also for an empty list, for the writers that
// keep their own texts around the system's one. The failure is the system's text alone.
std::expected<void, std::string> write_mod_whitelist_file(const WhitelistLock& held, std::string_view text);

}  // namespace orlek::mods
