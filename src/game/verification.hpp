// smart_verify_game_integrity: checks a game folder against the files a graphics preset expects.
//
// Executables, plugins and scripts (the extensions exe, asi, sf, cs, lua, luac) are checked fully:
// presence, size, and a SHA-256 digest computed on every run, eight files at a time; every other
// expected file only for presence. The game executable `gta_sa.exe` at the root is left to the launch.
// Files of the hashed kinds that lie in the folder but are not expected are reported as stray, with
// their size and digest. Progress goes out as "verification-progress", a bare whole percentage of the
// hashed files checked. At the end the folder's integrity cache is rewritten, carrying over the previous
// cache's entries when that cache still fits the version and preset.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"
#include "core/record.hpp"
#include "game/integrity_file.hpp"

namespace orlek::game {

struct VerifyGameArgs {
  std::string install_path;
  std::string game_version;
  std::vector<IntegrityFile> expected_files;
  // Accepted from the page and ignored: the stray search always runs against `expected_files`.
  std::vector<std::string> forbidden_files;
  bool detect_all_unknown_files = false;
  std::optional<std::string> graphics_preset_id;
};

// A stray file: one with a hashed extension that the expected list does not name.
struct UnknownFileDetail {
  // Relative to the game folder, "/" as separator.
  std::string path;
  // 0 when its metadata cannot be read.
  std::uint64_t size_bytes = 0;
  // "1.50 MB".
  std::string size_mb;
  // Lower-case hexadecimal; empty when the file cannot be read.
  std::string sha256;

  bool operator==(const UnknownFileDetail&) const = default;
};

constexpr auto describe(std::type_identity<UnknownFileDetail>) {
  return core::record("UnknownFileDetail", core::field("path", &UnknownFileDetail::path),
                      core::field("size_bytes", &UnknownFileDetail::size_bytes),
                      core::field("size_mb", &UnknownFileDetail::size_mb),
                      core::field("sha256", &UnknownFileDetail::sha256));
}

struct VerificationResult {
  // Hashed files that exist but whose size or digest is wrong or cannot be read.
  std::vector<IntegrityFile> mismatched;
  // Expected files that are not there (and those whose path would leave the game folder).
  std::vector<IntegrityFile> missing;
  // The stray files' relative paths, in the order of `unknown_details`.
  std::vector<std::string> forbidden;
  std::vector<UnknownFileDetail> unknown_details;
  // True exactly when nothing is mismatched, missing or stray.
  bool is_valid = false;
};

constexpr auto describe(std::type_identity<VerificationResult>) {
  return core::record("VerificationResult", core::field("mismatched", &VerificationResult::mismatched),
                      core::field("missing", &VerificationResult::missing),
                      core::field("forbidden", &VerificationResult::forbidden),
                      core::field("unknown_details", &VerificationResult::unknown_details),
                      core::field("is_valid", &VerificationResult::is_valid));
}

inline constexpr std::size_t verify_concurrency = 8;
inline constexpr double cache_coverage_threshold = 80.0;

// True when the path's extension, lower-cased, is one of the hashed kinds. The extension is the text
// after the last dot of the final component; a name whose only dot is its first character has none.
bool has_hashed_extension(std::string_view path);

// Never fails: every outcome is in the answer; a failed cache save is ignored. The stray search walks
// the whole folder without entering linked folders; a link to a regular file counts as a file of its
// name (with the size and digest of what it points to), since the game loads it like one. Stray paths
// are reported as text (bytes that are not UTF-8 replaced by U+FFFD) with every "\" turned into "/".
VerificationResult smart_verify_game_integrity(const VerifyGameArgs& args, core::EventSink& events);

}  // namespace orlek::game
