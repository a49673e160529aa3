// The release document `latest.json` that the updater reads: the newest version, its notes and
// publication date, and per platform the address of the update and its minisign signature.
//
//   {"version": "1.2.0", "notes": "…", "pub_date": "2025-01-31T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/orlek-launcher", "signature": "dW50cnVzdGVk…"}}}
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace orlek::update {

struct ReleaseArtefact {
  std::string url{};
  // The base64 text of the artefact's minisign signature file.
  std::string signature{};
};

struct ReleaseDocument {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, ReleaseArtefact> platforms;
};

constexpr auto describe(std::type_identity<ReleaseArtefact>) {
  return core::record("ReleaseArtefact", core::field("url", &ReleaseArtefact::url),
                      core::field("signature", &ReleaseArtefact::signature));
}

constexpr auto describe(std::type_identity<ReleaseDocument>) {
  return core::record("ReleaseDocument", core::field("version", &ReleaseDocument::version),
                      core::field("notes", &ReleaseDocument::notes),
                      core::field("pub_date", &ReleaseDocument::pub_date),
                      core::field("platforms", &ReleaseDocument::platforms));
}

// The platform keys this build looks for, best first: the target with the installer kind it was
// packaged as ("linux-x86_64-msi"), then the bare target ("linux-x86_64").
std::vector<std::string> platform_keys(std::string_view target, std::string_view installer_kind);

// The artefact of the first key the document names; the failure lists the keys looked for.
std::expected<ReleaseArtefact, std::string> find_artefact(const ReleaseDocument& document,
                                                          std::span<const std::string> keys);

}  // namespace orlek::update
