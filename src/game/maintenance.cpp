/*
 * Inspects game files without changing them and reports the results as JSON. The scan looks up
 * each expected path under the install folder, counts the hits and lets two small helpers turn the
 * counts into a status and a percentage. The single-file check reads the size and the digest and
 * compares both. In both, something absent is an ordinary report; only the single-file check can
 * return an error, for a file that exists but can't be read.
 */
#include "game/maintenance.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "files/disk.hpp"
#include "files/file_sha256.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;
using core::log::target_main;

// A case-sensitive substring search: "bin/gta_sa.exe" is critical, "GTA_SA.EXE" is not.
bool is_critical(std::string_view path) {
  return std::ranges::any_of(critical_game_files,
                             [&](std::string_view name) { return path.find(name) != std::string_view::npos; });
}

// A lookup that fails, for instance for lack of permission, counts as absent and doesn't throw.
bool exists_at(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error);
}

// With 10 expected files the threshold is 8. Finding 8 gives "installed", 7 gives "repair_needed"
// and 4 gives "incomplete_installation", as 4 is below half. With a critical file missing, even 9
// found gives "repair_needed". An empty list of expected files ends as "not_installed", because
// nothing was found.
std::string scan_status(std::uint64_t found, std::uint64_t total, bool critical_missing) {
  if (found == 0) return "not_installed";
  // The cast cuts off the fraction: for 3 files 2.4 becomes 2, so 2 found are enough if no
  // critical one is missing.
  auto most = static_cast<std::uint64_t>(static_cast<double>(total) * 0.8);
  if (critical_missing || found < most) return found < total / 2 ? "incomplete_installation" : "repair_needed";
  return "installed";
}

// Rounds to the nearest whole number, so 2 of 3 gives 67. A total of zero is answered first to
// avoid dividing by it.
std::uint32_t completion_percentage(std::uint64_t found, std::uint64_t total) {
  if (total == 0) return 0;
  double percent = std::round(static_cast<double>(found) / static_cast<double>(total) * 100.0);
  return static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
}

}  // namespace

nlohmann::json reset_game_state_and_scan_folder(const std::string& install_path,
                                                const std::vector<IntegrityFile>& expected_files) {
  core::log::lazy(Level::info, target_main, [&] { return "🔄 Bắt đầu reset state và scan folder: " + install_path; });
  const std::uint64_t total = expected_files.size();
  nlohmann::json scan;
  if (!exists_at(install_path)) {
    scan["status"] = "folder_not_exists";
    scan["message"] = "Thư mục game không tồn tại";
    scan["files_exist"] = false;
    scan["files_found"] = 0;
    scan["total_expected"] = total;
    scan["missing_critical"] = nlohmann::json::array();
    return scan;
  }

  std::uint64_t found = 0;
  bool critical_present = false;
  nlohmann::json missing_critical = nlohmann::json::array();
  // Entries are not deduplicated: a path listed twice counts twice in both the found number and
  // the total.
  for (const IntegrityFile& file : expected_files) {
    bool critical = is_critical(file.path);
    // A path that could reach outside the game folder is never looked up: it counts as absent.
    auto on_disk = core::join_inside(install_path, file.path);
    if (on_disk && exists_at(*on_disk)) {
      ++found;
      critical_present = critical_present || critical;
    } else if (critical) {
      missing_critical.push_back(file.path);
    }
  }
  // Must come before missing_critical is moved into the result below.
  std::string status = scan_status(found, total, !missing_critical.empty());
  core::log::lazy(Level::info, target_main, [&] {
    return "📊 Scan kết quả: " + std::to_string(found) + "/" + std::to_string(total) + " files, status: " + status;
  });
  scan["status"] = status;
  scan["message"] = "Tìm thấy " + std::to_string(found) + "/" + std::to_string(total) + " files trong thư mục game";
  // True when at least one critical file was found; a folder holding only ordinary files reports
  // false.
  scan["files_exist"] = critical_present;
  scan["files_found"] = found;
  scan["total_expected"] = total;
  scan["missing_critical"] = std::move(missing_critical);
  scan["completion_percentage"] = completion_percentage(found, total);
  return scan;
}

std::expected<nlohmann::json, std::string> verify_file_integrity(const std::string& file_path,
                                                                 const std::string& expected_hash,
                                                                 std::uint64_t expected_size) {
  nlohmann::json report;
  if (!exists_at(file_path)) {
    report["isValid"] = false;
    report["error"] = "File does not exist";
    report["details"] = {{"file_path", file_path}, {"exists", false}};
    return report;
  }
  auto metadata = files::file_metadata(file_path);
  if (!metadata) return std::unexpected("Không thể đọc metadata: " + core::os_error_text(metadata.error()));
  auto actual_size = static_cast<std::uint64_t>(metadata->st_size);
  // Opened once on its own for the open failure; the digest reads it in 1 MiB blocks rather than
  // holding the whole file in memory.
  if (auto refused = files::check_openable(file_path)) {
    return std::unexpected("Không thể mở file: " + core::os_error_text(refused));
  }
  auto digest = files::compute_file_sha256(file_path);
  if (!digest) return std::unexpected("Không thể đọc file: " + digest.error());

  // Only the computed digest is converted to upper case. The caller must pass expected_hash in
  // upper case, or hash_valid is false even for the right file.
  std::string actual_hash = core::to_upper_ascii(*digest);
  bool size_valid = expected_size == 0 || expected_size == actual_size;
  bool hash_valid = actual_hash == expected_hash;
  report["isValid"] = size_valid && hash_valid;
  report["file_path"] = file_path;
  report["expected_hash"] = expected_hash;
  report["actual_hash"] = actual_hash;
  report["expected_size"] = expected_size;
  report["actual_size"] = actual_size;
  report["size_valid"] = size_valid;
  report["hash_valid"] = hash_valid;
  report["details"] = {{"file_exists", true}, {"size_match", size_valid}, {"hash_match", hash_valid}};
  return report;
}

}  // namespace orlek::game
