/*
 * Changes one whitelist entry as a read, modify and write cycle: take the lock, load the list,
 * find the entry, set its status and write the full list back. The lock object lives until the
 * function returns, so the cycle runs under one hold.
 */
#include "mods/mod_status.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {

std::expected<std::string, std::string> update_mod_status(const std::string& install_path, const std::string& mod_id,
                                                          const std::string& status,
                                                          std::chrono::milliseconds lock_wait) {
  constexpr const char* write_failure = "Không thể ghi whitelist: ";
  // Taken before the load: a change made by another holder between the read and the write would be
  // lost with the rewrite.
  auto held = WhitelistLock::hold(install_path, lock_wait);
  if (!held) return std::unexpected(write_failure + held.error());
  auto entries = load_mod_whitelist(install_path);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto entry = std::ranges::find(*entries, mod_id, &ModWhitelist::mod_id);
  if (entry == entries->end()) return std::unexpected("Không tìm thấy mod với ID: " + mod_id);
  // A string key throws on a JSON array or number and turns null into an object, hence the check.
  if (entry->metadata.is_object()) entry->metadata["status"] = status;

  // Written directly: the list holds at least the entry found, so it is never deleted as empty.
  if (auto written = write_mod_whitelist_file(*held, mod_whitelist_text(*entries)); !written) {
    return std::unexpected(write_failure + written.error());
  }
  core::log::lazy(core::log::Level::info, core::log::target_main,
                  [&] { return "Mod " + mod_id + " status updated to: " + status; });
  return "Mod status updated to: " + status;
}

}  // namespace orlek::mods
