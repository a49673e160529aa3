// The launcher's own files in a game folder, which no catalog or whitelist path may name as a mod file:
// a mod scan never registers them, an uninstall never deletes them, a repair never overwrites them.
#pragma once

#include <string_view>

namespace orlek::mods {

// True for a path (relative to the game folder; "/" and "\" both separate) that names
// `mod-whitelist.json`, `mod-inventory.json`, `integrity-cache.json` or its ".tmp" and ".bak" at the
// folder's top (in any letter case), or a hidden staging file (".{name}.part") anywhere.
bool is_launcher_file(std::string_view path);

}  // namespace orlek::mods
