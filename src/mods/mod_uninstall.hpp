// Removing an installed mod from a game folder: its files and its entries in the mod whitelist.
//
// `uninstall_mod` is strict: the mod must be whitelisted, every failed deletion fails the call, and
// the whitelist is always rewritten without the mod. `force_uninstall_mod` is tolerant: it needs the
// folder's `mods` folder, reports partial failure inside its answer, and when the whitelist cannot be
// read at all deletes the files of `mods` whose names contain the mod id.
//
// A mod's entries are those whose mod_id equals the id byte for byte. An entry's file_path is joined to
// the game folder only when it is a safe path inside it; other entries are passed over. Files are
// deleted as files: a path that names a folder is not removed and counts as a failed deletion. A
// symbolic link on the way below the game folder is never followed: that deletion fails with the
// system's text ("Too many levels of symbolic links (os error 40)") and nothing outside the game folder
// is touched. The deletions take no lock: only the rewrite of the whitelist holds the folder's lock,
// from its own load of the list to its save, so that an entry another command added meanwhile stays.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {

struct ModUninstallResult {
  bool success = false;
  std::string message;
  std::optional<std::string> error;  // written as null when there is none
};

constexpr auto describe(std::type_identity<ModUninstallResult>) {
  return core::record("ModUninstallResult", core::field("success", &ModUninstallResult::success),
                      core::field("message", &ModUninstallResult::message),
                      core::field("error", &ModUninstallResult::error));
}

// The retain test of both commands: true for an entry of another mod.
bool keep_other_mod_entries(const ModWhitelist& entry, const std::string& mod_id);

// Success, or a failure text: the whitelist's load or save error; the mod not whitelisted ("Mod không
// có trong whitelist nhưng tìm thấy file: …" when a name in `mods` contains the id, else "Không tìm
// thấy mod '…' trong whitelist. …"), with nothing deleted; or "Mod đã được gỡ bỏ khỏi whitelist nhưng
// có lỗi khi xóa một số file: " + the failures joined with "; ", after the whitelist was rewritten.
// A lock that another holds for longer than `lock_wait` fails the call with "Không thể ghi mod
// whitelist: " + its reason, after the deletions.
std::expected<ModUninstallResult, std::string> uninstall_mod(
    const std::string& install_path, const std::string& mod_id,
    std::chrono::milliseconds lock_wait = files::folder_lock_wait);

// Always an answer; success false without a `mods` folder or when nothing matched. The fallback by
// name deletes nothing for an empty mod id, which every name would contain.
// A lock held by another for longer than `lock_wait` leaves the whitelist as it is, with a warning.
ModUninstallResult force_uninstall_mod(const std::string& install_path, const std::string& mod_id,
                                       std::chrono::milliseconds lock_wait = files::folder_lock_wait);

}  // namespace orlek::mods
