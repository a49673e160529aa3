// The names of the integrity cache that the game files' verification keeps in a game folder, here so
// that the game code that writes it and the mod code that passes it over in its scans spell them once.
#pragma once

#include <string_view>

namespace orlek::files {

inline constexpr std::string_view integrity_cache_file_name = "integrity-cache.json";
// The companions beside a cache file during a save: its name followed by these.
inline constexpr std::string_view integrity_cache_temporary_suffix = ".tmp";
inline constexpr std::string_view integrity_cache_backup_suffix = ".bak";

// True for the cache's file name and its two companions' names, as they show on disk.
constexpr bool is_integrity_cache_file_name(std::string_view name) {
  if (!name.starts_with(integrity_cache_file_name)) return false;
  const std::string_view rest = name.substr(integrity_cache_file_name.size());
  return rest.empty() || rest == integrity_cache_temporary_suffix || rest == integrity_cache_backup_suffix;
}

}  // namespace orlek::files
