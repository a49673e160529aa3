// verify_mod_integrity: every file recorded in a game folder's mod whitelist checked against the
// digest recorded for it, one verdict per whitelist entry, with counts. Sizes are not compared, and
// the whitelist is only read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace orlek::mods {

inline constexpr const char* mod_status_valid = "valid";
inline constexpr const char* mod_status_missing = "missing";
inline constexpr const char* mod_status_corrupted = "corrupted";

struct ModVerificationDetails {
  std::string expected_hash;  // the entry's file_hash
  // The upper-case digest on disk; none for a missing file or one that could not be hashed.
  std::optional<std::string> actual_hash;
  // The size recorded in the whitelist (not the size on disk); none for a missing file.
  std::optional<std::uint64_t> file_size;
  std::string file_name;
};

constexpr auto describe(std::type_identity<ModVerificationDetails>) {
  return core::record("ModVerificationDetails", core::field("expected_hash", &ModVerificationDetails::expected_hash),
                      core::field("actual_hash", &ModVerificationDetails::actual_hash),
                      core::field("file_size", &ModVerificationDetails::file_size),
                      core::field("file_name", &ModVerificationDetails::file_name));
}

struct ModVerificationItem {
  std::string mod_id;
  std::string status;   // "valid", "missing" or "corrupted"
  std::string message;  // the status's fixed text
  ModVerificationDetails details;
};

constexpr auto describe(std::type_identity<ModVerificationItem>) {
  return core::record("ModVerificationItem", core::field("mod_id", &ModVerificationItem::mod_id),
                      core::field("status", &ModVerificationItem::status),
                      core::field("message", &ModVerificationItem::message),
                      core::field("details", &ModVerificationItem::details));
}

struct ModVerificationSummary {
  std::uint64_t total = 0;
  std::uint64_t valid = 0;
  std::uint64_t missing = 0;
  std::uint64_t corrupted = 0;
};

constexpr auto describe(std::type_identity<ModVerificationSummary>) {
  return core::record("ModVerificationSummary", core::field("total", &ModVerificationSummary::total),
                      core::field("valid", &ModVerificationSummary::valid),
                      core::field("missing", &ModVerificationSummary::missing),
                      core::field("corrupted", &ModVerificationSummary::corrupted));
}

struct ModVerificationResult {
  std::vector<ModVerificationItem> results;  // one per whitelist entry, in file order
  ModVerificationSummary summary;
};

constexpr auto describe(std::type_identity<ModVerificationResult>) {
  return core::record("ModVerificationResult", core::field("results", &ModVerificationResult::results),
                      core::field("summary", &ModVerificationResult::summary));
}

// The verification of one game folder. An entry is "missing" when nothing exists at its file_path or
// when that path is not a safe path inside the folder (nothing is opened then); "corrupted" when the
// digest differs from the recorded one (ignoring case) or cannot be computed. Fails only with the
// whitelist's load error; an absent whitelist gives empty results.
std::expected<ModVerificationResult, std::string> verify_whitelisted_mods(const std::filesystem::path& install_path);

// The command `verify_mod_integrity`.
std::expected<ModVerificationResult, std::string> verify_mod_integrity(const std::string& install_path);

}  // namespace orlek::mods
