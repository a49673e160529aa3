// repair_mod_integrity: the mod verification, then a fresh download, from the server catalog's
// `base_url`, of the catalog file behind every whitelist entry that is not valid. The whitelist is not
// written; nothing is verified again afterwards.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "core/http.hpp"
#include "core/record.hpp"
#include "core/settings.hpp"
#include "mods/catalog_cache.hpp"
#include "mods/catalog_fetch.hpp"
#include "mods/mod_download.hpp"

namespace orlek::mods {

inline constexpr const char* repair_no_catalog_text = "Không thể tải catalog mod từ server. Vui lòng thử lại sau.";

// The answer. Its keys are written in alphabetical order, so the fields stand in that order.
struct ModRepairReport {
  // "{target} -> {download error}" for every failed download, in plan order.
  std::vector<std::string> errors;
  // The target of every successful download, in plan order.
  std::vector<std::string> repaired;
};

constexpr auto describe(std::type_identity<ModRepairReport>) {
  return core::record("ModRepairReport", core::field("errors", &ModRepairReport::errors),
                      core::field("repaired", &ModRepairReport::repaired));
}

// Limits of the catalog fetch and of each download; tests shorten them.
struct ModRepairTiming {
  CatalogFetchTiming catalog{};
  ModDownloadTiming download{};
};

// Fills the cache from the server when it is empty, then verifies, and downloads one file after another
// for the entries that did not verify as valid. An entry is fetched again when its mod is in the
// catalog, that mod lists a file whose path equals the entry's file_name ignoring ASCII case, the
// catalog has a base_url and the path is a safe path inside the game folder; the file then lands at
// the game folder joined with the catalog path. Other entries are passed over without a trace. A file
// whose folder lies behind a symbolic link below the game folder is not fetched: it is reported in
// `errors` with "Không thể ghi file: " + the system's text, and nothing is written elsewhere.
// Failures: `repair_no_catalog_text` when no catalog can be had, the whitelist's load error; failed
// downloads are reported in the answer.
std::expected<ModRepairReport, std::string> repair_mod_integrity(const std::string& install_path,
                                                                 const core::Settings& settings,
                                                                 const core::HttpClientResult& http,
                                                                 ServerCatalogCache& cache = server_catalog_cache(),
                                                                 const ModRepairTiming& timing = {});

}  // namespace orlek::mods
