/*
 * Builds the ordered list of platform keys and looks each one up in the document's map, so that
 * the caller's order, not the map's sorted one, decides which artefact wins.
 */
#include "update/release_document.hpp"

#include "core/sha256.hpp"

namespace orlek::update {

std::vector<std::string> platform_keys(std::string_view target, std::string_view installer_kind) {
  std::vector<std::string> keys;
  // Target "linux-x86_64" with kind "MSI" gives "linux-x86_64-msi" first; an empty kind leaves the
  // bare target alone.
  if (!installer_kind.empty()) keys.push_back(std::string(target) + "-" + core::to_lower_ascii(installer_kind));
  keys.emplace_back(target);
  return keys;
}

std::expected<ReleaseArtefact, std::string> find_artefact(const ReleaseDocument& document,
                                                          std::span<const std::string> keys) {
  std::string looked_for;
  for (const std::string& key : keys) {
    if (auto found = document.platforms.find(key); found != document.platforms.end()) return found->second;
    looked_for += looked_for.empty() ? key : ", " + key;
  }
  return std::unexpected("the release document has no update for this platform (" + looked_for + ")");
}

}  // namespace orlek::update
