/*
 * Removes a mod's files and then its whitelist entries, in a strict and a forced form. Both
 * collect the outcome of each removal in a `Deletions` tally, from which the answer is worded. The
 * strict form needs a readable whitelist with an entry for the mod and reports any failure as an
 * error. The forced form falls back to matching names in the mods folder when the whitelist cannot
 * be read, and only logs a failed rewrite. Files are deleted without the lock, so the list is
 * loaded again under it before being rewritten.
 */
#include "mods/mod_uninstall.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/safe_path.hpp"
#include "core/utf8_text.hpp"
#include "files/beneath.hpp"
#include "files/file_exists.hpp"
#include "mods/launcher_files.hpp"

namespace orlek::mods {
namespace {

namespace fs = std::filesystem;

// An attempted removal lands in exactly one of the two lists; a file that was passed over lands in
// neither, so both may be empty.
struct Deletions {
  std::vector<std::string> deleted;  // names of the deleted files
  std::vector<std::string> errors;   // "Không thể xóa {name}: {system text}"
};

// The separator goes before each part but the first: "a.zip" and "b.zip" with ", " give "a.zip,
// b.zip", and no parts give an empty text.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) out += separator;
    out += parts[index];
  }
  return out;
}

// Removes `relative` below the game folder as a file: a folder there is refused, not emptied, and a
// symbolic link on the way (one planted in the game folder, pointing elsewhere) is refused with the
// system's text, so nothing outside the game folder is ever removed.
void delete_and_record(const fs::path& install_path, std::string_view relative, const std::string& name,
                       Deletions& deletions) {
  // `relative` decides what is removed; `name` only labels the outcome.
  if (auto removed = files::remove_file_beneath(install_path, relative); !removed) {
    deletions.errors.push_back("Không thể xóa " + name + ": " + core::os_error_text(removed.error().error));
  } else {
    deletions.deleted.push_back(name);
  }
}

// One mod id may stand in several entries, and all of them are gathered as copies that do not
// depend on the loaded list.
std::vector<ModWhitelist> entries_of_mod(const std::vector<ModWhitelist>& entries, const std::string& mod_id) {
  std::vector<ModWhitelist> out;
  for (const ModWhitelist& entry : find_entry_by_mod_id(entries, mod_id)) out.push_back(entry);
  return out;
}

void delete_entry_files(const fs::path& install_path, const std::vector<ModWhitelist>& entries, Deletions& deletions) {
  for (const ModWhitelist& entry : entries) {
    // The launcher's own files are never a mod's, whatever an entry says: they are passed over like a
    // path outside the folder.
    auto path = is_launcher_file(entry.file_path) ? std::nullopt : core::join_inside(install_path, entry.file_path);
    // Skipped without an error, so such an entry still leaves the whitelist while its file stays.
    if (!path) continue;
    // A file already gone is no error, which lets an uninstall be repeated after it stopped
    // halfway.
    if (!files::something_exists_at(*path)) {
      core::log::lazy(core::log::Level::info, core::log::target_main,
                      [&] { return "Mod file not found (already deleted): " + entry.file_path; });
      continue;
    }
    // The joined path served only the checks above; the removal starts again from the folder and
    // the relative path, so that links on the way are noticed.
    delete_and_record(install_path, entry.file_path, entry.file_name, deletions);
  }
}

// A substring test, so id "car" matches "Cars.zip" and also "scarf.zip". An empty id is contained
// in every name, which callers that delete must rule out first.
bool name_matches_mod_id(const std::string& name, const std::string& mod_id) {
  return name.find(mod_id) != std::string::npos ||
         core::to_lower_ascii(name).find(core::to_lower_ascii(mod_id)) != std::string::npos;
}

// The names directly inside `{install_path}/mods` (files and folders) that contain the mod id, in
// listing order; names that are not UTF-8 are passed over, and a folder that cannot be listed has none.
std::vector<std::string> mods_folder_names_matching(const fs::path& install_path, const std::string& mod_id) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator listing(install_path / "mods", error);
  // The error_code forms do not throw; a failure midway ends the loop and keeps the names gathered
  // so far.
  for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
    std::string name = listing->path().filename().string();
    if (core::is_valid_utf8(name) && name_matches_mod_id(name, mod_id)) names.push_back(std::move(name));
  }
  return names;
}

// Only words the error: a matching file is named as a hint, the first one listed, and nothing is
// deleted.
std::string not_whitelisted_text(const fs::path& install_path, const std::string& mod_id) {
  auto names = mods_folder_names_matching(install_path, mod_id);
  if (!names.empty()) {
    return "Mod không có trong whitelist nhưng tìm thấy file: " + names.front() +
           ". Vui lòng sử dụng 'Gỡ bỏ thủ công' hoặc liên hệ hỗ trợ.";
  }
  return "Không tìm thấy mod '" + mod_id +
         "' trong whitelist. Mod có thể chưa được cài đặt đúng cách hoặc đã bị xóa khỏi whitelist.";
}

std::vector<ModWhitelist> without_mod(std::vector<ModWhitelist> entries, const std::string& mod_id) {
  std::erase_if(entries, [&](const ModWhitelist& entry) { return !keep_other_mod_entries(entry, mod_id); });
  return entries;
}

void delete_by_name(const fs::path& install_path, const std::string& mod_id, Deletions& deletions) {
  // An empty id would match, and so delete, everything in the mods folder.
  if (mod_id.empty()) return;
  for (const std::string& name : mods_folder_names_matching(install_path, mod_id)) {
    if (is_launcher_file("mods/" + name)) continue;  // another command's staging file
    // `delete_and_record` returns nothing, so a longer list afterwards is the sign that this
    // removal succeeded.
    std::size_t deleted_before = deletions.deleted.size();
    delete_and_record(install_path, "mods/" + name, name, deletions);
    if (deletions.deleted.size() > deleted_before) {
      core::log::lazy(core::log::Level::info, core::log::target_main,
                      [&] { return "Force deleted mod file (fallback): " + name; });
    }
  }
}

void warn_whitelist_not_updated(const std::string& error) {
  core::log::lazy(core::log::Level::warn, core::log::target_main,
                  [&] { return "Failed to update whitelist after force uninstall: " + error; });
}

// The mod's entries leave the list as it is after the deletions, which took no lock; a list that
// cannot be read is left alone without a word.
void remove_mod_entries_after_force_uninstall(const std::string& install_path, const std::string& mod_id,
                                              std::chrono::milliseconds lock_wait) {
  // A first look without the lock, which spares the wait and the rewrite when the mod has no
  // entry.
  auto current = load_mod_whitelist(install_path);
  if (!current || std::ranges::none_of(*current, [&](const ModWhitelist& entry) { return entry.mod_id == mod_id; })) {
    return;
  }
  auto held = WhitelistLock::hold(install_path, lock_wait);
  if (!held) return warn_whitelist_not_updated(held.error());
  // Loaded again, because another holder may have changed the list before the lock was obtained.
  current = load_mod_whitelist(install_path);
  if (!current) return;
  // Counted before the list is moved from; equal counts mean the entries are already gone and no
  // write is needed.
  std::size_t before = current->size();
  std::vector<ModWhitelist> kept = without_mod(std::move(*current), mod_id);
  if (kept.size() == before) return;
  if (auto saved = save_mod_whitelist(*held, kept); !saved) warn_whitelist_not_updated(saved.error());
}

}  // namespace

// An exact, case-sensitive comparison, unlike the match on file names.
bool keep_other_mod_entries(const ModWhitelist& entry, const std::string& mod_id) { return entry.mod_id != mod_id; }

std::expected<ModUninstallResult, std::string> uninstall_mod(const std::string& install_path, const std::string& mod_id,
                                                             std::chrono::milliseconds lock_wait) {
  auto entries = load_mod_whitelist(install_path);
  if (!entries) return std::unexpected(std::move(entries.error()));
  std::vector<ModWhitelist> mod_entries = entries_of_mod(*entries, mod_id);
  if (mod_entries.empty()) return std::unexpected(not_whitelisted_text(install_path, mod_id));

  Deletions deletions;
  delete_entry_files(install_path, mod_entries, deletions);

  // Only the rewrite holds the lock, and it starts from the list as it is then.
  auto held = lock_whitelist_for_change(install_path, lock_wait);
  // A failure from here to the save leaves the files deleted and the entries in place; a further
  // call passes over the absent files and tries the rewrite again.
  if (!held) return std::unexpected(std::move(held.error()));
  auto current = load_mod_whitelist(install_path);
  if (!current) return std::unexpected(std::move(current.error()));
  if (auto saved = save_mod_whitelist(*held, without_mod(std::move(*current), mod_id)); !saved) {
    return std::unexpected(std::move(saved.error()));
  }

  // Checked after the save, so the entries are gone even when files remain, and a second call
  // would answer that the mod is not whitelisted.
  if (!deletions.errors.empty()) {
    return std::unexpected("Mod đã được gỡ bỏ khỏi whitelist nhưng có lỗi khi xóa một số file: " +
                           joined(deletions.errors, "; "));
  }
  if (!deletions.deleted.empty()) {
    return ModUninstallResult{.success = true,
                              .message = "Mod đã được gỡ bỏ thành công. Đã xóa " +
                                         std::to_string(deletions.deleted.size()) +
                                         " file: " + joined(deletions.deleted, ", "),
                              .error = std::nullopt};
  }
  return ModUninstallResult{
      .success = true, .message = "Mod đã được gỡ bỏ thành công (không có file nào để xóa)", .error = std::nullopt};
}

ModUninstallResult force_uninstall_mod(const std::string& install_path, const std::string& mod_id,
                                       std::chrono::milliseconds lock_wait) {
  // Ends the call before the whitelist is read, so the mod's entries stay when the mods folder is
  // absent.
  if (!files::something_exists_at(fs::path(install_path) / "mods")) {
    return {.success = false, .message = "Thư mục mods không tồn tại", .error = "Mods directory not found"};
  }

  Deletions deletions;
  auto entries = load_mod_whitelist(install_path);
  // Names are matched only when the list cannot be loaded; a readable list without this mod
  // deletes nothing.
  if (entries)
    delete_entry_files(install_path, entries_of_mod(*entries, mod_id), deletions);
  else
    delete_by_name(install_path, mod_id, deletions);
  remove_mod_entries_after_force_uninstall(install_path, mod_id, lock_wait);

  std::size_t deleted = deletions.deleted.size();
  std::size_t failed = deletions.errors.size();
  if (failed > 0) {
    std::string errors = joined(deletions.errors, "; ");
    // One deleted file is enough for success: two deleted and one failed give success true
    // together with the error text.
    return {.success = deleted > 0,
            .message = "Đã xóa " + std::to_string(deleted) + " file, " + std::to_string(failed) + " lỗi: " + errors,
            .error = errors};
  }
  if (deleted > 0) {
    return {.success = true,
            .message = "Đã xóa " + std::to_string(deleted) + " file mod thành công",
            .error = std::nullopt};
  }
  // The answer speaks of files alone: it is also reached when the listed files were already gone,
  // whether or not entries were removed.
  return {.success = false,
          .message = "Không tìm thấy file nào khớp với mod ID: " + mod_id,
          .error = "No matching files found"};
}

}  // namespace orlek::mods
