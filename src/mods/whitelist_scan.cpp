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

namespace {

// One pass of the check over a list.
struct ScanPass {
  std::vector<ModWhitelist> kept;
  std::vector<ModWhitelist> removed;
  std::vector<std::string> suspicious;
};

ScanPass check_every_entry(const std::filesystem::path& game_folder, const std::vector<ModWhitelist>& entries,
                           const ServerCatalogCache& cache) {
  ScanPass pass;
  for (const ModWhitelist& entry : entries) {
    const EntryVerdict verdict =
        check_whitelist_entry_security(game_folder, entry, pass.removed, pass.suspicious, cache);
    if (verdict == EntryVerdict::keep) pass.kept.push_back(entry);
  }
  return pass;
}

}  // namespace

std::expected<WhitelistScanReport, std::string> remove_suspicious_whitelist_entries(
    const std::filesystem::path& game_folder, const ServerCatalogCache& cache, std::chrono::milliseconds lock_wait) {
  auto entries = load_mod_whitelist(game_folder);
  if (!entries) return std::unexpected(std::move(entries.error()));
  ScanPass pass = check_every_entry(game_folder, *entries, cache);

  // A scan that removes nothing writes nothing and needs no lock. One that does checks the list again
  // under the lock when another command changed it meanwhile, so that its save drops no new entry.
  if (!pass.removed.empty()) {
    auto held = lock_whitelist_for_change(game_folder, lock_wait);
    if (!held) return std::unexpected(std::move(held.error()));
    auto current = load_mod_whitelist(game_folder);
    if (!current) return std::unexpected(std::move(current.error()));
    if (*current != *entries) {
      entries = std::move(current);
      pass = check_every_entry(game_folder, *entries, cache);
    }
    if (!pass.removed.empty()) {
      if (auto saved = save_mod_whitelist(*held, pass.kept); !saved) return std::unexpected(std::move(saved.error()));
      core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
        return "SECURITY: Cleaned whitelist, removed " + std::to_string(pass.removed.size()) + " suspicious mods";
      });
    }
  }
  WhitelistScanReport report;
  report.original_count = entries->size();
  report.current_count = pass.kept.size();
  report.removed_count = pass.removed.size();
  report.suspicious_mods = std::move(pass.suspicious);
  report.message = "Whitelist scan complete. Removed " + std::to_string(report.removed_count) + " suspicious mods.";
  return report;
}

std::expected<WhitelistScanReport, std::string> scan_and_clean_whitelist(const std::string& install_path) {
  return remove_suspicious_whitelist_entries(install_path);
}

void startup_whitelist_scan(const std::filesystem::path& game_folder, const ServerCatalogCache& cache) {
  auto report = remove_suspicious_whitelist_entries(game_folder, cache);
  if (!report || report->removed_count == 0) return;
  core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
    return "SECURITY: Startup scan removed " + std::to_string(report->removed_count) +
           " suspicious mods from whitelist";
  });
}

}  // namespace orlek::mods
