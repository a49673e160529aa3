// Small fixtures shared by the mod tests: whitelist entries, a catalog builder and a folder listing,
// beside the scratch folder, file reads and writes and log capture of tests/support.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "mods/catalog.hpp"
#include "mods/whitelist.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

namespace orlek::mods::testing {

namespace fs = std::filesystem;

using test::LogCapture;
using test::read_file;
using test::TempFolder;
using test::write_file;

// Names of everything directly inside a folder, sorted.
inline std::vector<std::string> folder_listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& item : fs::directory_iterator(folder)) names.push_back(item.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline ModWhitelist whitelist_entry(std::string mod_id, std::string file_name, std::uint64_t size = 1024,
                                    std::string hash = "ABC") {
  ModWhitelist entry;
  entry.mod_id = std::move(mod_id);
  entry.file_path = file_name;
  entry.file_name = std::move(file_name);
  entry.file_size = size;
  entry.file_hash = std::move(hash);
  entry.mod_type = "auto_detected";
  entry.installed_at = "2026-12-16T08:40:35+00:00";
  entry.source = "server_catalog";
  entry.metadata = nullptr;
  return entry;
}

inline ServerModCatalog catalog_of(std::vector<std::pair<std::string, std::vector<ModFileInfo>>> mods) {
  ServerModCatalog catalog;
  catalog.version = "1";
  for (auto& [id, files] : mods) catalog.mods[id] = ServerModCatalogItem{id + " name", "1.0", std::move(files)};
  return catalog;
}

}  // namespace orlek::mods::testing
