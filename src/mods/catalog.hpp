// The server mod catalog: the mods that the community allows, published by the content server, with
// each mod's name, version and files (path and SHA-256). Read with the record rules; written to the
// page with every key in field order, an absent optional value as null.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace orlek::mods {

// One file of a catalog mod.
struct ModFileInfo {
  // Relative to the game folder with "/" separators; also the file's path below the mod-file base.
  std::string path;
  // SHA-256 as hexadecimal text, as the server wrote it (upper case).
  std::string hash;
  std::optional<std::string> file_type;
  std::optional<std::uint64_t> size;

  bool operator==(const ModFileInfo&) const = default;
};

constexpr auto describe(std::type_identity<ModFileInfo>) {
  return core::record("ModFileInfo", core::field("path", &ModFileInfo::path), core::field("hash", &ModFileInfo::hash),
                      core::field("file_type", &ModFileInfo::file_type), core::field("size", &ModFileInfo::size));
}

// One mod of the catalog.
struct ServerModCatalogItem {
  std::string name;
  std::string version;
  std::vector<ModFileInfo> files;

  bool operator==(const ServerModCatalogItem&) const = default;
};

constexpr auto describe(std::type_identity<ServerModCatalogItem>) {
  return core::record("ServerModCatalogItem", core::field("name", &ServerModCatalogItem::name),
                      core::field("version", &ServerModCatalogItem::version),
                      core::field("files", &ServerModCatalogItem::files));
}

// The catalog document. Mod ids are visited in no order that callers may rely on; of two equal ids in
// the document, the later wins.
struct ServerModCatalog {
  std::string version;
  // Base address of the mod files; repair fetches base (without trailing "/") + "/" + path.
  std::optional<std::string> base_url;
  std::map<std::string, ServerModCatalogItem> mods;

  bool operator==(const ServerModCatalog&) const = default;
};

constexpr auto describe(std::type_identity<ServerModCatalog>) {
  return core::record("ServerModCatalog", core::field("version", &ServerModCatalog::version),
                      core::field("base_url", &ServerModCatalog::base_url),
                      core::field("mods", &ServerModCatalog::mods));
}

}  // namespace orlek::mods
