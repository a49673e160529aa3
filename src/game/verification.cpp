#include "game/verification.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "core/log.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "core/tasks.hpp"
#include "game/integrity_cache.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> hashed_extensions{"exe", "asi", "sf", "cs", "lua", "luac"};
constexpr std::string_view game_executable = "gta_sa.exe";
// Progress goes out after every tenth hashed file and after the last.
constexpr std::size_t progress_step = 10;

bool is_present(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

std::optional<IntegrityCache> load_previous_cache(const fs::path& cache_file) {
  // Without the main file the backup is not consulted: it only stands in for a main file that is
  // there but cannot be read.
  if (!is_present(cache_file)) return std::nullopt;
  if (auto cache = read_integrity_cache(cache_file)) return std::move(*cache);
  core::log::warn("Không thể đọc cache chính, thử đọc từ backup...");
  fs::path backup = cache_file;
  backup += ".bak";
  if (auto cache = read_integrity_cache(backup)) return std::move(*cache);
  return std::nullopt;
}

// Whether a previous cache still describes this call: same preset (when both name one), same version,
// and entries for at least 80 % of the expected files.
bool previous_cache_fits(const IntegrityCache& cache, const VerifyGameArgs& args) {
  if (cache.graphics_preset_id && args.graphics_preset_id && *cache.graphics_preset_id != *args.graphics_preset_id) {
    return false;
  }
  if (cache.game_version != args.game_version) return false;
  auto listed = std::ranges::count_if(args.expected_files,
                                      [](const IntegrityFile& file) { return file.path != game_executable; });
  double coverage = listed == 0 ? 0.0
                                : static_cast<double>(cache.files.size()) / static_cast<double>(listed) * 100.0;
  return coverage >= cache_coverage_threshold;
}

std::uint32_t rounded_percent(std::size_t done, std::size_t total) {
  double percent = std::round(static_cast<double>(done) / static_cast<double>(total) * 100.0);
  return static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
}

enum class CheckOutcome { valid, missing, mismatched };

struct HashedCheck {
  const IntegrityFile* file;
  CheckOutcome outcome;
  // The entry for the new cache when the file is valid.
  std::optional<CachedFileMetadata> entry;
};

// Presence, size from metadata alone, then the digest; the content is read only when the size fits.
HashedCheck check_hashed_file(const fs::path& folder, const IntegrityFile& file) {
  auto on_disk = core::join_inside(folder, file.path);
  if (!on_disk || !is_present(*on_disk)) return {&file, CheckOutcome::missing, std::nullopt};
  auto entry = cache_entry_from_disk(*on_disk, {});
  if (!entry || entry->size != file.size) return {&file, CheckOutcome::mismatched, std::nullopt};
  auto digest = core::compute_file_sha256(*on_disk);
  if (!digest || !core::equals_ignoring_ascii_case(*digest, file.hash)) {
    return {&file, CheckOutcome::mismatched, std::nullopt};
  }
  entry->hash = std::move(*digest);
  return {&file, CheckOutcome::valid, std::move(entry)};
}

// Checks the hashed files eight at a time and answers their outcomes in the order they finished. The
// count and its event are taken under one lock, so the percentages reach the page in rising order.
std::vector<HashedCheck> check_hashed_files(const fs::path& folder, const std::vector<const IntegrityFile*>& files,
                                            core::EventSink& events) {
  std::mutex finished_mutex;
  std::vector<HashedCheck> finished;
  finished.reserve(files.size());
  core::run_bounded(files.size(), verify_concurrency, [&](std::size_t index) {
    HashedCheck check = check_hashed_file(folder, *files[index]);
    std::lock_guard lock(finished_mutex);
    finished.push_back(std::move(check));
    std::size_t checked = finished.size();
    if (checked % progress_step == 0 || checked == files.size()) {
      events.emit("verification-progress", rounded_percent(checked, files.size()));
    }
  });
  return finished;
}

std::string size_in_megabytes(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1024.0 / 1024.0);
  return text;
}

UnknownFileDetail describe_stray_file(const fs::path& file, std::string relative) {
  std::error_code error;
  std::uint64_t size = fs::file_size(file, error);
  if (error) size = 0;
  auto digest = core::compute_file_sha256(file);
  return {std::move(relative), size, size_in_megabytes(size), digest ? std::move(*digest) : std::string()};
}

// Walks the whole folder without following links and reports every regular file with a hashed
// extension that is not expected. A folder that cannot be read is skipped, the walk goes on.
void find_stray_files(const fs::path& folder, const std::unordered_set<std::string_view>& expected_paths,
                      VerificationResult& result) {
  std::vector<std::string> pending_folders{std::string()};
  while (!pending_folders.empty()) {
    std::string relative_folder = std::move(pending_folders.back());
    pending_folders.pop_back();
    const fs::path absolute_folder = relative_folder.empty() ? folder : folder / relative_folder;

    std::vector<std::string> files;
    std::vector<std::string> subfolders;
    std::error_code error;
    for (fs::directory_iterator entry(absolute_folder, error), end; !error && entry != end; entry.increment(error)) {
      std::error_code type_error;
      fs::file_status status = entry->symlink_status(type_error);
      if (type_error) continue;
      std::string name = entry->path().filename().string();
      std::string relative = relative_folder.empty() ? name : relative_folder + "/" + name;
      if (fs::is_directory(status)) subfolders.push_back(std::move(relative));
      else if (fs::is_regular_file(status)) files.push_back(std::move(relative));
    }

    std::ranges::sort(files);
    for (auto& relative : files) {
      if (!has_hashed_extension(relative) || expected_paths.contains(relative)) continue;
      UnknownFileDetail detail = describe_stray_file(folder / relative, relative);
      result.forbidden.push_back(std::move(relative));
      result.unknown_details.push_back(std::move(detail));
    }
    // Reversed, so that the stack hands the subfolders out in name order.
    std::ranges::sort(subfolders, std::greater<>());
    for (auto& subfolder : subfolders) pending_folders.push_back(std::move(subfolder));
  }
}

}  // namespace

bool has_hashed_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string extension = core::to_lower_ascii(name.substr(dot + 1));
  return std::ranges::find(hashed_extensions, extension) != hashed_extensions.end();
}

VerificationResult smart_verify_game_integrity(const VerifyGameArgs& args, core::EventSink& events) {
  const fs::path folder = args.install_path;
  const fs::path cache_file = folder / integrity_cache_file_name;

  std::optional<IntegrityCache> kept_cache = load_previous_cache(cache_file);
  if (kept_cache && !previous_cache_fits(*kept_cache, args)) kept_cache.reset();
  std::map<std::string, CachedFileMetadata> files = kept_cache ? std::move(kept_cache->files) : decltype(files){};

  std::vector<const IntegrityFile*> hashed;
  std::vector<const IntegrityFile*> presence_only;
  std::unordered_set<std::string_view> expected_paths;
  for (const IntegrityFile& file : args.expected_files) {
    std::string lowered = core::to_lower_ascii(file.path);
    if (lowered == game_executable) continue;
    (has_hashed_extension(lowered) ? hashed : presence_only).push_back(&file);
    expected_paths.insert(file.path);
  }

  VerificationResult result;
  for (HashedCheck& check : check_hashed_files(folder, hashed, events)) {
    switch (check.outcome) {
      case CheckOutcome::valid: files.insert_or_assign(check.file->path, std::move(*check.entry)); break;
      case CheckOutcome::missing: result.missing.push_back(*check.file); break;
      case CheckOutcome::mismatched: result.mismatched.push_back(*check.file); break;
    }
  }

  for (const IntegrityFile* file : presence_only) {
    auto on_disk = core::join_inside(folder, file->path);
    if (!on_disk || !is_present(*on_disk)) {
      result.missing.push_back(*file);
      continue;
    }
    if (auto entry = cache_entry_from_disk(*on_disk, file->hash)) files.insert_or_assign(file->path, std::move(*entry));
  }

  find_stray_files(folder, expected_paths, result);
  result.is_valid = result.mismatched.empty() && result.missing.empty() && result.forbidden.empty();

  IntegrityCache new_cache{args.game_version,
                           args.graphics_preset_id ? args.graphics_preset_id
                                                   : (kept_cache ? kept_cache->graphics_preset_id : std::nullopt),
                           std::move(files)};
  // The answer stands whether or not the cache could be written.
  (void)save_integrity_cache(cache_file, new_cache);
  return result;
}

}  // namespace orlek::game
