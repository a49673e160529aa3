/*
 * Deletes, tests and hashes files, giving callers a plain answer or an error text. Both deletions
 * first look at the path without following a link there, answer success when they find nothing,
 * and then remove through the given Disk; the retrying one blocks its calling thread between
 * attempts. The existence tests use the error_code overloads, so a failed lookup reads as false
 * instead of throwing.
 */
#include "main/file_commands.hpp"

#include <thread>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "files/file_errors.hpp"
#include "files/file_sha256.hpp"

namespace orlek::main {
namespace fs = std::filesystem;
namespace {

// Something is there, a dangling link included.
bool entry_exists(const fs::path& path, fs::file_status& status) {
  std::error_code error;
  status = fs::symlink_status(path, error);
  return !error && fs::exists(status);
}

// The "/3" is fixed text and must change together with `attempts` in delete_file_if_exists.
void log_failed_attempt(int attempt, const std::string& path, const std::error_code& error) {
  core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
    const std::string prefix = "Attempt " + std::to_string(attempt) + "/3: ";
    if (files::is_sharing_violation(error.value())) {
      return prefix + "File " + path + " is being used by another process";
    }
    if (files::is_access_denied(error.value())) return prefix + "Access denied for file " + path;
    return prefix + "Error " + std::to_string(error.value()) + " deleting file " + path;
  });
}

}  // namespace

std::expected<void, std::string> delete_file_if_exists(const std::string& path, const DeleteRetryTiming& timing,
                                                       files::Disk& disk) {
  constexpr int attempts = 3;
  fs::file_status status;
  if (!entry_exists(path, status)) return {};
  std::error_code last_error;
  for (int attempt = 1; attempt <= attempts; ++attempt) {
    // The entry may have been replaced during the pause, so its kind is read again before the
    // removal call is chosen.
    if (attempt > 1) entry_exists(path, status);
    // The status describes a link itself, so a link to a folder goes to remove_file and the folder
    // it points to is not emptied.
    last_error = fs::is_directory(status) ? disk.remove_tree(path) : disk.remove_file(path);
    if (!last_error) {
      if (attempt > 1) {
        core::log::lazy(core::log::Level::info, core::log::target_main,
                        [&] { return "Deleted " + path + " after " + std::to_string(attempt) + " attempts"; });
      }
      return {};
    }
    log_failed_attempt(attempt, path, last_error);
    // With first_pause at 100 ms, three failures cost 100 × 1 + 100 × 2 = 300 ms of sleep; the
    // third has no pause because no attempt follows it.
    if (attempt < attempts) std::this_thread::sleep_for(timing.first_pause * (1 << (attempt - 1)));
  }
  // Only the last attempt's error reaches the caller; the earlier ones are found in the log.
  return std::unexpected("Cannot delete " + path + " after " + std::to_string(attempts) +
                         " attempts. Last error: " + core::os_error_text(last_error) +
                         ". Please close any programs that might be using this file and try again.");
}

std::expected<void, std::string> force_delete_file(const std::string& path, files::Disk& disk) {
  fs::file_status status;
  if (!entry_exists(path, status)) return {};
  // No test for a folder here: the refusal is left to remove_file, and remove_tree must not be
  // used in its place.
  std::error_code error = disk.remove_file(path);
  if (error) {
    const std::string text = core::os_error_text(error);
    core::log::lazy(core::log::Level::warn, core::log::target_main,
                    [&] { return "Cannot delete file " + path + ": " + text + ". User may need to delete manually."; });
    return std::unexpected("Cannot delete file " + path + ": " + text);
  }
  core::log::lazy(core::log::Level::info, core::log::target_main, [&] { return "Force deleted file " + path; });
  return {};
}

std::vector<std::string> get_protected_file_list() { return {"gtaweap3.ttf", "gtaweap3.ttf.bak"}; }

bool check_folder_exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_directory(path, error);
}

bool check_file_exists(const std::string& path) {
  std::error_code error;
  return !path.empty() && fs::is_regular_file(path, error);
}

std::expected<std::string, std::string> hash_file_sha256(const std::string& path) {
  return files::compute_file_sha256(path);
}

}  // namespace orlek::main
