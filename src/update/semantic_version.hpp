// Versions as Semantic Versioning 2.0.0 writes them ("1.2.0", "2.0.0-rc.1", "1.1.3+build.7"), and
// their precedence: the release document's version is an update only when it is strictly newer than
// the running program's.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orlek::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // The dot-separated identifiers after "-"; empty for a release.
  std::vector<std::string> prerelease{};
  // The text after "+": it plays no part in precedence.
  std::string build{};
};

// Reads a version; one leading "v" ("v1.2.0") is accepted, as release tags are often written.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: numbers first, then a pre-release below its release, then the pre-release identifiers
// one by one (numeric ones by value and below alphanumeric ones, a shorter list below a longer one with
// the same start). Build metadata is ignored, so "1.1.2+7" is as new as "1.1.2".
std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace orlek::update
