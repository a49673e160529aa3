/*
 * Turns the whitelist of a game folder into one verdict per entry and tallies them. The list is
 * loaded first, and a load failure ends the call before any mod file is looked at. After that no
 * single entry stops the run: a file that cannot be hashed becomes a corrupted item and a line in
 * the log. Items and counts are built in the same pass, so they describe the same reading of the
 * list.
 */
#include "mods/mod_verification.hpp"

#include "core/ascii_case.hpp"
#include "core/log.hpp"
#include "core/safe_path.hpp"
#include "files/file_exists.hpp"
#include "mods/file_digest.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {
namespace {

namespace fs = std::filesystem;

// The item starts as missing, so the early return hands it back with size and actual hash still
// empty; only a path where something exists gets further.
ModVerificationItem verify_entry(const fs::path& install_path, const ModWhitelist& entry) {
  ModVerificationItem item{.mod_id = entry.mod_id,
                           .status = mod_status_missing,
                           .message = "File mod không tồn tại",
                           .details = {.expected_hash = entry.file_hash,
                                       .actual_hash = std::nullopt,
                                       .file_size = std::nullopt,
                                       .file_name = entry.file_name}};
  auto path = core::join_inside(install_path, entry.file_path);
  if (!path || !files::something_exists_at(*path)) return item;

  item.details.file_size = entry.file_size;
  auto digest = sha256_file_buffered(*path);
  if (!digest) {
    core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
      return "SECURITY: Cannot calculate hash for mod file " + path->string() + ": " + digest.error();
    });
  }
  // A digest that cannot be computed never matches, whatever hash the entry records.
  if (digest && core::equals_ignoring_ascii_case(*digest, entry.file_hash)) {
    item.status = mod_status_valid;
    item.message = "Mod hoạt động bình thường";
  } else {
    item.status = mod_status_corrupted;
    item.message = "File mod bị hỏng hoặc đã bị thay đổi";
  }
  // Moved out only here, once the log line and the comparison have read it.
  if (digest) item.details.actual_hash = std::move(*digest);
  return item;
}

}  // namespace

std::expected<ModVerificationResult, std::string> verify_whitelisted_mods(const fs::path& install_path) {
  auto entries = load_mod_whitelist(install_path);
  if (!entries) return std::unexpected(std::move(entries.error()));
  ModVerificationResult result;
  for (const ModWhitelist& entry : *entries) {
    ModVerificationItem item = verify_entry(install_path, entry);
    // Whatever is neither valid nor missing counts as corrupted, so the three counts add up to the
    // total: one intact, one absent and two altered files give 1 + 1 + 2 = 4.
    if (item.status == mod_status_valid)
      ++result.summary.valid;
    else if (item.status == mod_status_missing)
      ++result.summary.missing;
    else
      ++result.summary.corrupted;
    result.results.push_back(std::move(item));
  }
  result.summary.total = result.results.size();
  return result;
}

std::expected<ModVerificationResult, std::string> verify_mod_integrity(const std::string& install_path) {
  return verify_whitelisted_mods(install_path);
}

}  // namespace orlek::mods
