/*
 * Loads, changes and writes back the whitelist file of a game folder. Changes take a held lock as
 * their argument, and the path written comes from that lock's folder, so lock and file cannot
 * belong to different folders. A change runs as lock, load, edit, save; the lock must be held
 * before the load, or an entry saved by another holder in between would be overwritten. Errors
 * travel up as finished texts, with the prefix added where the failing step is known.
 */
#include "mods/whitelist.hpp"

#include <algorithm>
#include <cerrno>

#include "core/os_error.hpp"
#include "core/utf8_text.hpp"
#include "files/beneath.hpp"
#include "files/file_exists.hpp"
#include "files/regular_file.hpp"
#include "files/staged_file.hpp"

namespace orlek::mods {
namespace {

namespace fs = std::filesystem;

constexpr const char* read_failure = "Không thể đọc mod whitelist: ";
constexpr const char* parse_failure = "Không thể parse mod whitelist: ";
constexpr const char* write_failure = "Không thể ghi mod whitelist: ";
constexpr const char* delete_failure = "Không thể xóa whitelist rỗng: ";
constexpr const char* not_utf8_text = "stream did not contain valid UTF-8";

std::expected<void, std::string> write_entries(const WhitelistLock& held, const std::vector<ModWhitelist>& entries) {
  if (auto written = write_mod_whitelist_file(held, mod_whitelist_text(entries)); !written) {
    return std::unexpected(write_failure + written.error());
  }
  return {};
}

}  // namespace

fs::path whitelist_file_path(const fs::path& game_folder) { return game_folder / whitelist_file_name; }

std::expected<std::vector<ModWhitelist>, std::string> load_mod_whitelist(const fs::path& game_folder) {
  fs::path path = whitelist_file_path(game_folder);
  // Asked before the read, so that an absent file becomes an empty list while one that exists but
  // cannot be read stays an error. Otherwise an upsert could replace an unreadable list with a
  // single entry.
  if (!files::something_exists_at(path)) return std::vector<ModWhitelist>{};
  // A FIFO or device under the name is refused at once (an unreadable file), never waited on.
  auto text = files::read_regular_file(path, files::state_file_cap);
  if (!text) return std::unexpected(read_failure + text.error());
  // Checked ahead of the decoder, so bad bytes are reported as a read failure and not as a parse
  // failure.
  if (!core::is_valid_utf8(*text)) return std::unexpected(std::string(read_failure) + not_utf8_text);
  auto entries = core::decode_document<std::vector<ModWhitelist>>(*text);
  if (!entries) return std::unexpected(parse_failure + entries.error());
  return std::move(*entries);
}

std::expected<void, std::string> save_mod_whitelist(const WhitelistLock& held,
                                                    const std::vector<ModWhitelist>& entries) {
  if (!entries.empty()) return write_entries(held, entries);
  fs::path path = whitelist_file_path(held.folder());
  if (!files::something_exists_at(path)) return {};
  // Removed as a file: a folder standing at the file's name is refused, not emptied.
  auto removed = files::remove_file_beneath(held.folder(), whitelist_file_name, held.disk());
  // The file may vanish between the check above and the removal; ENOENT then means the wanted
  // state is already reached.
  if (!removed && removed.error().error != ENOENT) {
    return std::unexpected(delete_failure + core::os_error_text(removed.error().error));
  }
  return {};
}

std::expected<WhitelistLock, std::string> lock_whitelist_for_change(const fs::path& game_folder,
                                                                    std::chrono::milliseconds lock_wait) {
  auto held = WhitelistLock::hold(game_folder, lock_wait);
  if (!held) return std::unexpected(write_failure + held.error());
  return held;
}

std::expected<void, std::string> upsert_whitelist_entry(const fs::path& game_folder, const ModWhitelist& entry,
                                                        std::chrono::milliseconds lock_wait) {
  // The lock object stays in scope until the inner call has both loaded and saved.
  auto held = lock_whitelist_for_change(game_folder, lock_wait);
  if (!held) return std::unexpected(std::move(held.error()));
  return upsert_whitelist_entry(*held, entry);
}

std::expected<void, std::string> upsert_whitelist_entry(const WhitelistLock& held, const ModWhitelist& entry) {
  auto entries = load_mod_whitelist(held.folder());
  if (!entries) return std::unexpected(std::move(entries.error()));
  // Only the first match is replaced: with the ids A, B, A an upsert of A changes the first entry
  // and leaves the other two as they are. An unknown id goes to the end, so existing entries keep
  // their order.
  auto same_mod = std::ranges::find(*entries, entry.mod_id, &ModWhitelist::mod_id);
  if (same_mod != entries->end())
    *same_mod = entry;
  else
    entries->push_back(entry);
  return write_entries(held, *entries);
}

std::string mod_whitelist_text(const std::vector<ModWhitelist>& entries) {
  return core::to_pretty_text(core::to_json(entries));
}

std::expected<void, std::string> write_mod_whitelist_file(const WhitelistLock& held, std::string_view text) {
  return files::replace_file_content(whitelist_file_path(held.folder()), text, held.disk());
}

}  // namespace orlek::mods
