#include "mods/launcher_files.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/sha256.hpp"
#include "files/staging.hpp"
#include "mods/mod_inventory.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {
namespace {

// The integrity cache belongs to the game files; its name is spelled here as the file shows on disk.
constexpr std::array<std::string_view, 3> integrity_cache_files = {"integrity-cache.json", "integrity-cache.json.tmp",
                                                                   "integrity-cache.json.bak"};

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t stop = path.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = path.size();
    std::string_view part = path.substr(start, stop - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    start = stop + 1;
  }
  return parts;
}

}  // namespace

bool is_launcher_file(std::string_view path) {
  const std::vector<std::string_view> parts = components(path);
  if (parts.empty()) return false;
  const std::string_view last = parts.back();
  if (files::is_staging_file_name(last)) return true;
  if (parts.size() != 1) return false;
  const std::string name = core::to_lower_ascii(last);
  return name == whitelist_file_name || name == inventory_file_name ||
         std::ranges::find(integrity_cache_files, name) != integrity_cache_files.end();
}

}  // namespace orlek::mods
