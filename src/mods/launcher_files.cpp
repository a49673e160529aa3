/*
 * Splits a relative path at either slash and tests its last component: against the staging name
 * pattern at any depth, then, for a path of one component, against the launcher's fixed file
 * names.
 */
#include "mods/launcher_files.hpp"

#include <string>
#include <vector>

#include "core/path_components.hpp"
#include "core/sha256.hpp"
#include "files/integrity_cache_names.hpp"
#include "files/staging.hpp"
#include "mods/mod_inventory.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {
namespace {

// The whitelist's paths may come from Windows: both separators count.
std::vector<std::string_view> components(std::string_view path) {
  return core::path_components(path, {.separators = "/\\"});
}

}  // namespace

bool is_launcher_file(std::string_view path) {
  const std::vector<std::string_view> parts = components(path);
  if (parts.empty()) return false;
  const std::string_view last = parts.back();
  if (files::is_staging_file_name(last)) return true;
  // "cleo/mod-inventory.json" has two parts and stops here, so a mod may use that name in a
  // sub-folder.
  if (parts.size() != 1) return false;
  const std::string name = core::to_lower_ascii(last);
  return name == whitelist_file_name || name == inventory_file_name || files::is_integrity_cache_file_name(name);
}

}  // namespace orlek::mods
