#include "mods/mod_repair.hpp"

#include <algorithm>
#include <filesystem>

#include "core/ascii_case.hpp"
#include "core/os_error.hpp"
#include "core/safe_path.hpp"
#include "files/beneath.hpp"
#include "files/staged_file_sink.hpp"
#include "mods/launcher_files.hpp"
#include "mods/mod_verification.hpp"

namespace orlek::mods {
namespace {

// The download's own wording for a file it cannot write.
constexpr const char* write_failure = "Không thể ghi file: ";

struct ModRepairTask {
  std::string url;
  std::string relative;  // the catalog path, below the game folder
  std::string target;
  std::string expected_hash;
  std::uint64_t expected_size = 0;  // 0 when the catalog gives none
};

// The catalog at hand: the cached one, or, while the cache is empty, one fetched into it. A failed
// fetch is not reported: only the absence of a catalog is.
std::optional<ServerModCatalog> catalog_for_repair(const core::Settings& settings, const core::HttpClientResult& http,
                                                   ServerCatalogCache& cache, const CatalogFetchTiming& timing) {
  if (!cache.holds_catalog()) {
    if (auto fetched = fetch_server_catalog(settings, http, timing)) cache.replace(*fetched);
  }
  return clone_cached_catalog(cache);
}

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

std::optional<ModRepairTask> plan_repair(const std::string& install_path, const ModVerificationItem& item,
                                         const ServerModCatalog& catalog) {
  auto mod = catalog.mods.find(item.mod_id);
  if (mod == catalog.mods.end()) return std::nullopt;
  auto file = std::ranges::find_if(mod->second.files, [&](const ModFileInfo& candidate) {
    return core::equals_ignoring_ascii_case(candidate.path, item.details.file_name);
  });
  if (file == mod->second.files.end() || !catalog.base_url || is_launcher_file(file->path)) return std::nullopt;
  auto target = core::join_inside(install_path, file->path);
  if (!target) return std::nullopt;
  return ModRepairTask{.url = without_trailing_slashes(*catalog.base_url) + "/" + file->path,
                       .relative = file->path,
                       .target = target->string(),
                       .expected_hash = file->hash,
                       .expected_size = file->size.value_or(0)};
}

// The failure text when the target's folder lies behind a symbolic link below the game folder (one
// planted there, pointing elsewhere): such a file is never fetched, so nothing is written outside the
// game folder. Folders that are only missing are left to the download, which creates them.
std::optional<std::string> refused_through_link(const std::string& install_path, const ModRepairTask& task) {
  auto folder = files::open_parent_beneath(install_path, task.relative, false);
  if (folder || !folder.error().through_link) return std::nullopt;
  return write_failure + core::os_error_text(folder.error().error);
}

}  // namespace

std::expected<ModRepairReport, std::string> repair_mod_integrity(const std::string& install_path,
                                                                 const core::Settings& settings,
                                                                 const core::HttpClientResult& http,
                                                                 ServerCatalogCache& cache,
                                                                 const ModRepairTiming& timing) {
  auto catalog = catalog_for_repair(settings, http, cache, timing.catalog);
  if (!catalog) return std::unexpected(std::string(repair_no_catalog_text));
  auto verified = verify_whitelisted_mods(install_path);
  if (!verified) return std::unexpected(std::move(verified.error()));

  std::vector<ModRepairTask> tasks;
  for (const ModVerificationItem& item : verified->results) {
    if (item.status == mod_status_valid) continue;
    if (auto task = plan_repair(install_path, item, *catalog)) tasks.push_back(std::move(*task));
  }

  ModRepairReport report;
  for (const ModRepairTask& task : tasks) {
    if (auto refused = refused_through_link(install_path, task)) {
      report.errors.push_back(task.target + " -> " + *refused);
      continue;
    }
    ModDownloadArgs args{.download_url = task.url,
                         .target_path = task.target,
                         .expected_hash = task.expected_hash,
                         .expected_size = task.expected_size,
                         .mod_id = std::nullopt,
                         .mod_name = std::nullopt};
    auto downloaded = download_and_register_mod_file(args, http, timing.download, cache,
                                                     files::StagedFileSink::BeneathRoot{install_path, task.relative});
    if (downloaded)
      report.repaired.push_back(task.target);
    else
      report.errors.push_back(task.target + " -> " + downloaded.error());
  }
  return report;
}

}  // namespace orlek::mods
