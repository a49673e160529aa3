// The mod security check: may one mod file stand in the mod whitelist?
//
// With a catalog, the file must be one of the catalog's files of its own mod: the catalog `path` equal
// to the file's bare name and the catalog `hash` equal to the given hash, both byte for byte (the
// server publishes upper-case hashes). Size, extension and name are then not looked at. Without a
// catalog, fallback rules decide: no suspicious keyword in the lower-cased file name or mod id, an
// allowed extension, and a size of at most 50 MiB. The check reads only the values it is given, never
// the file; its findings go to the log ("SECURITY: " …, target "orlek").
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mods/catalog.hpp"

namespace orlek::mods {

enum class SecurityVerdict { pass, fail };

inline constexpr std::array<std::string_view, 6> fallback_allowed_extensions = {"ini", "cfg", "json",
                                                                                "txt", "dat", "tmp"};
inline constexpr std::uint64_t fallback_max_file_size = 52'428'800;
inline constexpr std::array<std::string_view, 24> suspicious_name_keywords = {
    "hack",      "cheat",    "bot",     "aimbot", "wallhack", "speedhack", "godmode", "infinite",
    "unlimited", "teleport", "spawn",   "money",  "weapon",   "crack",     "bypass",  "inject",
    "hook",      "memory",   "process", "debug",  "reverse",  "decompile", "modify",  "patch"};

// `path` counts only by its last component.
SecurityVerdict validate_mod_security(std::string_view mod_id, std::string_view file_name, std::string_view path,
                                      std::string_view hash, std::uint64_t size,
                                      const std::optional<ServerModCatalog>& catalog);
// The same with the catalog by address (null: none cached), for a reader that shares the cache's
// snapshot instead of copying it.
SecurityVerdict validate_mod_security(std::string_view mod_id, std::string_view file_name, std::string_view path,
                                      std::string_view hash, std::uint64_t size, const ServerModCatalog* catalog);

}  // namespace orlek::mods
