#include "mods/whitelist_scan.hpp"

#include "core/log.hpp"
#include "mods/security_check.hpp"

namespace orlek::mods {

EntryVerdict check_whitelist_entry_security(const std::filesystem::path& game_folder, const ModWhitelist& entry,
                                            std::vector<ModWhitelist>& removed, std::vector<std::string>& suspicious,
                                            const ServerCatalogCache& cache) {
  // Only the joined path's last component counts, so the entry's path is never used to reach a file.
  std::string path = (game_folder / entry.file_path).string();
  // A shared snapshot, not a copy: taking it costs the same however large the catalog is.
  std::shared_ptr<const ServerModCatalog> catalog = cache.snapshot();
  auto verdict =
      validate_mod_security(entry.mod_id, entry.file_name, path, entry.file_hash, entry.file_size, catalog.get());
  if (verdict == SecurityVerdict::pass) return EntryVerdict::keep;
  std::string label = entry.file_name + " (" + entry.mod_id + ")";
  removed.push_back(entry);
  suspicious.push_back(label + " - Failed security validation");
  core::log::lazy(core::log::Level::warn, core::log::target_main,
                  [&] { return "SECURITY: Removing suspicious mod from whitelist: " + label; });
  return EntryVerdict::drop;
}

std::expected<WhitelistScanReport, std::string> remove_suspicious_whitelist_entries(
    const std::filesystem::path& game_folder, const ServerCatalogCache& cache) {
  auto held = WhitelistLock::hold(game_folder);
  auto entries = load_mod_whitelist(game_folder);
  if (!entries) return std::unexpected(std::move(entries.error()));

  WhitelistScanReport report;
  report.original_count = entries->size();
  std::vector<ModWhitelist> kept;
  std::vector<ModWhitelist> removed;
  for (const ModWhitelist& entry : *entries) {
    if (check_whitelist_entry_security(game_folder, entry, removed, report.suspicious_mods, cache) ==
        EntryVerdict::keep) {
      kept.push_back(entry);
    }
  }
  if (!removed.empty()) {
    if (auto saved = save_mod_whitelist(held, kept); !saved) return std::unexpected(std::move(saved.error()));
    core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
      return "SECURITY: Cleaned whitelist, removed " + std::to_string(removed.size()) + " suspicious mods";
    });
  }
  report.current_count = kept.size();
  report.removed_count = removed.size();
  report.message = "Whitelist scan complete. Removed " + std::to_string(removed.size()) + " suspicious mods.";
  return report;
}

std::expected<WhitelistScanReport, std::string> scan_and_clean_whitelist(const std::string& install_path) {
  return remove_suspicious_whitelist_entries(install_path);
}

void startup_whitelist_scan(const std::filesystem::path& game_folder, const ServerCatalogCache& cache) {
  auto report = remove_suspicious_whitelist_entries(game_folder, cache);
  if (!report || report->removed_count == 0) return;
  core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
    return "SECURITY: Startup scan removed " + std::to_string(report->removed_count) + " suspicious mods from whitelist";
  });
}

}  // namespace orlek::mods
