#include "game/verification.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/file_exists.hpp"
#include "core/log.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "core/tasks.hpp"
#include "core/unique_fd.hpp"
#include "game/integrity_cache.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> hashed_extensions{"exe", "asi", "sf", "cs", "lua", "luac"};
constexpr std::string_view game_executable = "gta_sa.exe";
// Progress goes out after every tenth hashed file and after the last.
constexpr std::size_t progress_step = 10;
constexpr std::size_t read_size = 1024 * 1024;

// One 1 MiB read buffer per hashing worker, made when the worker first needs it and kept for the run:
// for small files, a fresh zeroed buffer per file would cost more than reading the file.
class ReadBuffers {
 public:
  std::span<std::byte> for_worker(std::size_t worker) {
    auto& buffer = buffers_[worker];
    if (!buffer) buffer = std::make_unique_for_overwrite<std::byte[]>(read_size);
    return {buffer.get(), read_size};
  }

 private:
  std::array<std::unique_ptr<std::byte[]>, verify_concurrency> buffers_;
};

// A file opened for reading (following links, as a path lookup does), with the metadata of what was
// opened: the size and time checked are those of the very file that is then read.
struct OpenedFile {
  core::UniqueFd fd;
  struct stat info {};

  static std::optional<OpenedFile> open(const fs::path& path) {
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; such a file is never read.
    OpenedFile file{core::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), {}};
    if (!file.fd || ::fstat(file.fd.get(), &file.info) != 0) return std::nullopt;
    return file;
  }

  [[nodiscard]] bool is_regular() const { return S_ISREG(info.st_mode); }

  std::expected<std::string, std::string> sha256(std::span<std::byte> buffer) const {
    return core::sha256_of_open_file(fd.get(), buffer);
  }
};

// The file's text is left in `text`, whose memory the new cache's text reuses at the end of the run.
std::optional<IntegrityCache> load_previous_cache(const fs::path& cache_file, std::string& text) {
  // Without the main file the backup is not consulted: it only stands in for a main file that is
  // there but cannot be read.
  if (!core::something_exists_at(cache_file)) return std::nullopt;
  if (auto cache = read_integrity_cache(cache_file, text)) return std::move(*cache);
  core::log::warn("Không thể đọc cache chính, thử đọc từ backup...");
  if (auto cache = read_integrity_cache(integrity_cache_backup(cache_file), text)) return std::move(*cache);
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

// Presence, size from the opened file's metadata, then the digest; the content is read only when the
// size fits. A file that is there but cannot be opened is mismatched, as one that cannot be read.
HashedCheck check_hashed_file(const fs::path& folder, const IntegrityFile& file, std::span<std::byte> buffer) {
  auto on_disk = core::join_inside(folder, file.path);
  if (!on_disk) return {&file, CheckOutcome::missing, std::nullopt};
  auto opened = OpenedFile::open(*on_disk);
  if (!opened) return {&file, core::something_exists_at(*on_disk) ? CheckOutcome::mismatched : CheckOutcome::missing, std::nullopt};
  auto entry = cache_entry_from_metadata(opened->info, {});
  if (!entry || entry->size != file.size || !opened->is_regular()) {
    return {&file, CheckOutcome::mismatched, std::nullopt};
  }
  auto digest = opened->sha256(buffer);
  if (!digest || !core::equals_ignoring_ascii_case(*digest, file.hash)) {
    return {&file, CheckOutcome::mismatched, std::nullopt};
  }
  entry->hash = std::move(*digest);
  return {&file, CheckOutcome::valid, std::move(entry)};
}

// The outcomes of the hashed checks in the order they finished, handed from the hashing workers to the
// command's thread while the others still run, so that applying them overlaps the last digests.
class FinishedChecks {
 public:
  explicit FinishedChecks(std::size_t total) : total_(total) {}

  // Records one outcome and answers how many have finished, this one included. The count and the
  // caller's event are taken under one lock, so the percentages reach the page in rising order.
  template <class Report>
  void add(HashedCheck check, Report&& report) {
    std::lock_guard lock(mutex_);
    ready_.push_back(std::move(check));
    ++finished_;
    report(finished_);
    if (worth_taking()) ready_changed_.notify_one();
  }

  // Every outcome not yet taken, in finishing order, waiting until a batch is ready or all have
  // finished; empty once all were taken.
  std::vector<HashedCheck> take() {
    std::vector<HashedCheck> taken;
    std::unique_lock lock(mutex_);
    ready_changed_.wait(lock, [&] { return worth_taking(); });
    taken.swap(ready_);
    return taken;
  }

 private:
  // Outcomes are handed over in batches: a wake-up per file would cost the workers a system call each.
  static constexpr std::size_t batch = 512;

  [[nodiscard]] bool worth_taking() const { return ready_.size() >= batch || finished_ == total_; }

  const std::size_t total_;
  std::mutex mutex_;
  std::condition_variable ready_changed_;
  std::vector<HashedCheck> ready_;
  std::size_t finished_ = 0;
};

// Checks the hashed files eight at a time, handing each outcome on as it finishes.
void check_hashed_files(const fs::path& folder, const std::vector<const IntegrityFile*>& files,
                        core::EventSink& events, ReadBuffers& buffers, FinishedChecks& finished) {
  core::run_bounded_by_worker(files.size(), verify_concurrency, [&](std::size_t index, std::size_t worker) {
    finished.add(check_hashed_file(folder, *files[index], buffers.for_worker(worker)), [&](std::size_t checked) {
      if (checked % progress_step == 0 || checked == files.size()) {
        events.emit("verification-progress", rounded_percent(checked, files.size()));
      }
    });
  });
}

std::string size_in_megabytes(std::uint64_t bytes) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / 1024.0 / 1024.0);
  return text;
}

// Size and digest of a stray file: 0 and the empty text for what cannot be read.
UnknownFileDetail describe_stray_file(const fs::path& file, std::string relative, std::span<std::byte> buffer) {
  std::uint64_t size = 0;
  std::string digest;
  if (auto opened = OpenedFile::open(file)) {
    if (opened->is_regular()) {
      size = static_cast<std::uint64_t>(opened->info.st_size);
      digest = opened->sha256(buffer).value_or(std::string());
    }
  } else {
    std::error_code error;
    size = fs::file_size(file, error);
    if (error) size = 0;
  }
  return {std::move(relative), size, size_in_megabytes(size), std::move(digest)};
}

enum class EntryKind { folder, regular_file, other };

struct DirCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// Calls visit(name, kind) for each entry of one folder, in the order the system lists them, without
// following links. The kind comes from the listing itself where the file system gives it, so a large
// folder costs no call per entry. A folder that cannot be read lists nothing, an entry whose kind cannot
// be read is passed over, and a read error ends the listing.
template <class Visit>
void list_folder(const fs::path& folder, Visit&& visit) {
  std::unique_ptr<DIR, DirCloser> listing(::opendir(folder.c_str()));
  if (!listing) return;
  while (const dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat info {};
      if (::fstatat(::dirfd(listing.get()), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
    }
    visit(name, type == DT_DIR ? EntryKind::folder : type == DT_REG ? EntryKind::regular_file : EntryKind::other);
  }
}

// Walks the whole folder without following links and answers, in walk order, every regular file with
// a hashed extension that is not expected. A folder that cannot be read is skipped, the walk goes on.
std::vector<std::string> find_stray_files(const fs::path& folder,
                                          const std::unordered_set<std::string_view>& expected_paths) {
  std::vector<std::string> strays;
  std::vector<std::string> pending_folders{std::string()};
  while (!pending_folders.empty()) {
    std::string relative_folder = std::move(pending_folders.back());
    pending_folders.pop_back();
    const fs::path absolute_folder = relative_folder.empty() ? folder : folder / relative_folder;

    std::vector<std::string> files;
    std::vector<std::string> subfolders;
    list_folder(absolute_folder, [&](std::string_view name, EntryKind kind) {
      if (kind == EntryKind::other) return;
      std::string relative = relative_folder.empty() ? std::string(name) : relative_folder + "/" + std::string(name);
      (kind == EntryKind::folder ? subfolders : files).push_back(std::move(relative));
    });

    std::ranges::sort(files);
    for (auto& relative : files) {
      if (has_hashed_extension(relative) && !expected_paths.contains(relative)) strays.push_back(std::move(relative));
    }
    // Reversed, so that the stack hands the subfolders out in name order.
    std::ranges::sort(subfolders, std::greater<>());
    for (auto& subfolder : subfolders) pending_folders.push_back(std::move(subfolder));
  }
  return strays;
}

// What needs no digest of an expected file: the previous cache, the presence-only files and the walk
// for strays. It runs on the command's own thread while the hashed files are checked on others.
struct MetadataWork {
  std::optional<IntegrityCache> kept_cache;
  // The previous cache's text, kept for its memory: the new text is usually about as long.
  std::string previous_text;
  std::vector<const IntegrityFile*> presence_missing;
  std::vector<std::pair<const IntegrityFile*, CachedFileMetadata>> presence_entries;
  std::vector<std::string> strays;

  void run(const fs::path& folder, const fs::path& cache_file, const VerifyGameArgs& args,
           const std::vector<const IntegrityFile*>& hashed, const std::vector<const IntegrityFile*>& presence_only) {
    kept_cache = load_previous_cache(cache_file, previous_text);
    if (kept_cache && !previous_cache_fits(*kept_cache, args)) kept_cache.reset();
    for (const IntegrityFile* file : presence_only) check_presence(folder, *file);
    // The expected paths serve the walk alone: made and dropped here, while the digests are computed.
    std::unordered_set<std::string_view> expected_paths;
    expected_paths.reserve(hashed.size() + presence_only.size());
    for (const IntegrityFile* file : hashed) expected_paths.insert(file->path);
    for (const IntegrityFile* file : presence_only) expected_paths.insert(file->path);
    strays = find_stray_files(folder, expected_paths);
  }

  // Present or not from one stat call; a file whose time cannot be written gets no entry and is not
  // reported.
  void check_presence(const fs::path& folder, const IntegrityFile& file) {
    auto on_disk = core::join_inside(folder, file.path);
    struct stat info {};
    if (!on_disk || ::stat(on_disk->c_str(), &info) != 0) {
      presence_missing.push_back(&file);
      return;
    }
    if (auto entry = cache_entry_from_metadata(info, file.hash)) presence_entries.emplace_back(&file, std::move(*entry));
  }
};

// The strays' sizes and digests, eight files at a time, in walk order.
std::vector<UnknownFileDetail> describe_stray_files(const fs::path& folder, const std::vector<std::string>& strays,
                                                    ReadBuffers& buffers) {
  std::vector<UnknownFileDetail> details(strays.size());
  core::run_bounded_by_worker(strays.size(), verify_concurrency, [&](std::size_t index, std::size_t worker) {
    details[index] = describe_stray_file(folder / strays[index], strays[index], buffers.for_worker(worker));
  });
  return details;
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

  // Lower-casing changes neither the slashes nor the dots, so the extension is found in the path as given.
  std::vector<const IntegrityFile*> hashed;
  std::vector<const IntegrityFile*> presence_only;
  for (const IntegrityFile& file : args.expected_files) {
    if (file.path.size() == game_executable.size() && core::equals_ignoring_ascii_case(file.path, game_executable)) {
      continue;
    }
    (has_hashed_extension(file.path) ? hashed : presence_only).push_back(&file);
  }

  // The outcomes are applied as if each step ran after the one before: the kept cache's entries, then
  // the hashed files' in the order they finished, then the presence-only files' in list order. The
  // hashed outcomes are applied as they come in, once the previous cache is known.
  ReadBuffers buffers;
  MetadataWork metadata;
  FinishedChecks finished(hashed.size());
  std::map<std::string, CachedFileMetadata> files;
  VerificationResult result;
  {
    std::jthread hashing([&] { check_hashed_files(folder, hashed, events, buffers, finished); });
    metadata.run(folder, cache_file, args, hashed, presence_only);
    if (metadata.kept_cache) files = std::move(metadata.kept_cache->files);
    for (auto checks = finished.take(); !checks.empty(); checks = finished.take()) {
      for (HashedCheck& check : checks) {
        switch (check.outcome) {
          case CheckOutcome::valid: files.insert_or_assign(check.file->path, std::move(*check.entry)); break;
          case CheckOutcome::missing: result.missing.push_back(*check.file); break;
          case CheckOutcome::mismatched: result.mismatched.push_back(*check.file); break;
        }
      }
    }
  }
  std::optional<IntegrityCache>& kept_cache = metadata.kept_cache;
  for (const IntegrityFile* file : metadata.presence_missing) result.missing.push_back(*file);
  for (auto& [file, entry] : metadata.presence_entries) files.insert_or_assign(file->path, std::move(entry));

  result.unknown_details = describe_stray_files(folder, metadata.strays, buffers);
  result.forbidden = std::move(metadata.strays);
  result.is_valid = result.mismatched.empty() && result.missing.empty() && result.forbidden.empty();

  IntegrityCache new_cache{args.game_version,
                           args.graphics_preset_id ? args.graphics_preset_id
                                                   : (kept_cache ? kept_cache->graphics_preset_id : std::nullopt),
                           std::move(files)};
  // The answer stands whether or not the cache could be written.
  (void)save_integrity_cache(cache_file, new_cache, platform::system_disk(), std::move(metadata.previous_text));
  return result;
}

}  // namespace orlek::game
