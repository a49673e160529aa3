#include "game/verification.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/log.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "core/tasks.hpp"
#include "core/utf8_text.hpp"
#include "files/file_exists.hpp"
#include "files/file_sha256.hpp"
#include "files/folder_listing.hpp"
#include "files/opened_file.hpp"
#include "files/staging.hpp"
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

// A listed file opened from the game folder (following links, as a path lookup does), with the metadata
// of what was opened: the size and time checked are those of the very file that is then read. None
// when it cannot be opened, with `exists` telling whether something is there all the same (a file that
// cannot be read, as against one that is missing). Without the folder (it is missing, or not a folder)
// no file in it can be found.
std::optional<files::OpenedFile> open_listed_file(const files::FolderHandle& folder, const std::string& relative,
                                                  bool& exists) {
  exists = false;
  if (!folder || !core::is_safe_relative_path(relative)) return std::nullopt;
  if (auto opened = folder.open_file(relative.c_str())) return std::move(*opened);
  exists = folder.metadata(relative.c_str()).has_value();
  return std::nullopt;
}

// The metadata of a listed file, following links; none when nothing is there.
std::optional<struct stat> listed_file_metadata(const files::FolderHandle& folder, const std::string& relative) {
  if (!folder || !core::is_safe_relative_path(relative)) return std::nullopt;
  auto info = folder.metadata(relative.c_str());
  if (!info) return std::nullopt;
  return *info;
}

std::optional<IntegrityCache> load_previous_cache(const fs::path& cache_file) {
  // Without the main file the backup is not consulted: it only stands in for a main file that is
  // there but cannot be read.
  if (!files::something_exists_at(cache_file)) return std::nullopt;
  if (auto cache = read_integrity_cache(cache_file)) return std::move(*cache);
  core::log::warn("Không thể đọc cache chính, thử đọc từ backup...");
  if (auto cache = read_integrity_cache(integrity_cache_backup(cache_file))) return std::move(*cache);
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
  double coverage = listed == 0 ? 0.0 : static_cast<double>(cache.files.size()) / static_cast<double>(listed) * 100.0;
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
  // When the file is valid: its entry for the new cache, the digest held in place.
  core::HexDigest digest;
  std::uint64_t size;
  std::uint64_t modified;
};

// Presence, size from the opened file's metadata, then the digest; the content is read only when the
// size fits. A file that is there but cannot be opened is mismatched, as one that cannot be read.
HashedCheck check_hashed_file(const files::FolderHandle& folder, const IntegrityFile& file,
                              std::span<std::byte> buffer) {
  HashedCheck check{&file, CheckOutcome::mismatched, {}, 0, 0};
  bool exists = false;
  auto opened = open_listed_file(folder, file.path, exists);
  if (!opened) {
    if (!exists) check.outcome = CheckOutcome::missing;
    return check;
  }
  auto modified = modified_milliseconds(opened->info);
  if (!modified || !opened->is_regular() || static_cast<std::uint64_t>(opened->info.st_size) != file.size) {
    return check;
  }
  auto digest = files::sha256_digest_of_open_file(opened->fd.get(), buffer);
  if (!digest || !core::equals_ignoring_ascii_case(digest->view(), file.hash)) return check;
  return {&file, CheckOutcome::valid, *digest, file.size, *modified};
}

// The outcomes of the hashed checks in the order they finished, handed from the hashing workers to the
// command's thread while the others still run, so that applying them overlaps the last digests. Each
// outcome has its own place from the start, written by its worker outside the lock; under the lock a
// worker only appends its index to the finishing order. So no worker ever grows storage, or waits for
// fresh memory, while the others queue for the lock, however long the command's thread takes to come
// for the outcomes.
class FinishedChecks {
 public:
  explicit FinishedChecks(std::size_t total)
      : total_(total),
        // Not zeroed: each place is written whole by its check before its index is handed over.
        checks_(std::make_unique_for_overwrite<HashedCheck[]>(total)),
        order_(std::make_unique_for_overwrite<std::size_t[]>(total)) {}

  // Records the outcome of check `index` and answers how many have finished, this one included. The
  // count and the caller's event are taken under one lock, so the percentages reach the page in
  // rising order.
  template <class Report>
  void add(std::size_t index, HashedCheck check, Report&& report) {
    checks_[index] = check;
    std::lock_guard lock(mutex_);
    order_[finished_++] = index;
    report(finished_);
    if (worth_taking()) ready_changed_.notify_one();
  }

  // The outcomes finished since the last call, in finishing order, waiting until a batch is ready or
  // all have finished; empty once all were taken. They stay valid for the life of this object.
  std::vector<const HashedCheck*> take() {
    std::unique_lock lock(mutex_);
    ready_changed_.wait(lock, [&] { return worth_taking(); });
    const std::size_t from = taken_;
    taken_ = finished_;
    lock.unlock();
    std::vector<const HashedCheck*> taken;
    taken.reserve(taken_ - from);
    for (std::size_t i = from; i < taken_; ++i) taken.push_back(&checks_[order_[i]]);
    return taken;
  }

 private:
  // Outcomes are handed over in batches: a wake-up per file would cost the workers a system call each.
  static constexpr std::size_t batch = 512;

  [[nodiscard]] bool worth_taking() const { return finished_ - taken_ >= batch || finished_ == total_; }

  const std::size_t total_;
  std::unique_ptr<HashedCheck[]> checks_;
  std::unique_ptr<std::size_t[]> order_;
  std::mutex mutex_;
  std::condition_variable ready_changed_;
  std::size_t finished_ = 0;
  std::size_t taken_ = 0;
};

// Checks the hashed files eight at a time, handing each outcome on as it finishes.
void check_hashed_files(const files::FolderHandle& folder, const std::vector<const IntegrityFile*>& files,
                        core::EventSink& events, ReadBuffers& buffers, FinishedChecks& finished) {
  core::run_bounded_by_worker(files.size(), verify_concurrency, [&](std::size_t index, std::size_t worker) {
    finished.add(index, check_hashed_file(folder, *files[index], buffers.for_worker(worker)), [&](std::size_t checked) {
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
  if (auto opened = files::open_for_reading(AT_FDCWD, file.c_str())) {
    if (opened->is_regular()) {
      size = static_cast<std::uint64_t>(opened->info.st_size);
      digest = files::sha256_of_open_file(opened->fd.get(), buffer).value_or(std::string());
    }
  } else {
    std::error_code error;
    size = fs::file_size(file, error);
    if (error) size = 0;
  }
  return {std::move(relative), size, size_in_megabytes(size), std::move(digest)};
}

enum class EntryKind { folder, regular_file, other };

// Calls visit(name, kind) for each entry of one folder, in the order the system lists them. A link to
// a regular file counts as a file of its name, since the game loads it like one; no other link is
// followed, and a link to a folder is not walked. The kind comes from the listing itself where the file
// system gives it, so a large folder costs no call per entry but one per link. A folder that cannot be
// read lists nothing, an entry whose kind cannot be read is passed over, and a read error ends the
// listing.
template <class Visit>
void list_folder(const fs::path& folder, Visit&& visit) {
  auto listing = files::FolderListing::open(folder);
  if (!listing) return;
  while (true) {
    auto entry = listing->next();
    if (!entry || !*entry) return;
    auto type = listing->type_of(**entry);
    if (!type) continue;
    if (*type == files::EntryType::link && listing->leads_to_regular_file(**entry)) {
      type = files::EntryType::regular_file;
    }
    visit((*entry)->name, *type == files::EntryType::folder         ? EntryKind::folder
                          : *type == files::EntryType::regular_file ? EntryKind::regular_file
                                                                    : EntryKind::other);
  }
}

// A stray file: its path below the game folder as the system names it, to read it by, and as the
// answer reports it.
struct StrayFile {
  std::string on_disk;
  std::string reported;
};

// A walked path as the answer reports it and as it is compared with the expected list: text that is not
// valid UTF-8 replaced, and every "\" turned into "/", the separator of the expected paths.
std::string reported_path(std::string_view relative) {
  std::string text = core::replace_invalid_utf8(relative);
  std::ranges::replace(text, '\\', '/');
  return text;
}

// Walks the whole folder without following links to folders and answers, in walk order, every regular
// file (or link to one) with a hashed extension that is not expected. A folder that cannot be read is
// skipped, the walk goes on.
std::vector<StrayFile> find_stray_files(const fs::path& folder,
                                        const std::unordered_set<std::string_view>& expected_paths) {
  std::vector<StrayFile> strays;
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
      std::string reported = reported_path(relative);
      if (has_hashed_extension(reported) && !expected_paths.contains(reported)) {
        strays.push_back({std::move(relative), std::move(reported)});
      }
    }
    // Reversed, so that the stack hands the subfolders out in name order.
    std::ranges::sort(subfolders, std::greater<>());
    for (auto& subfolder : subfolders) pending_folders.push_back(std::move(subfolder));
  }
  return strays;
}

// The paths of the expected list, for the walk for strays, and those among them listed more than once.
struct ExpectedPaths {
  std::unordered_set<std::string_view> all;
  std::unordered_set<std::string_view> repeated;

  ExpectedPaths(const std::vector<const IntegrityFile*>& hashed,
                const std::vector<const IntegrityFile*>& presence_only) {
    all.reserve(hashed.size() + presence_only.size());
    for (const auto* files : {&hashed, &presence_only}) {
      for (const IntegrityFile* file : *files) {
        if (!all.insert(file->path).second) repeated.insert(file->path);
      }
    }
  }
};

// The new integrity cache, written as the run finds its entries. The entry of a path listed once is
// final when it is found and goes straight into the text, while the digests of other files are still
// being computed; what can still change waits until the end: the previous cache's entries (a later
// entry of the same path replaces them) and the entries of paths listed more than once (the last one
// found stands). Without a writer (the text could not be started) the run saves nothing.
class NewCache {
 public:
  NewCache(std::optional<IntegrityCacheWriter> writer, std::map<std::string, CachedFileMetadata> carried_over,
           const std::unordered_set<std::string_view>& repeated)
      : writer_(std::move(writer)), waiting_(std::move(carried_over)), repeated_(repeated) {}

  void put(const std::string& path, std::string_view hash, std::uint64_t size, std::uint64_t modified) {
    if (!writer_) return;
    if (repeated_.contains(path)) {
      waiting_.insert_or_assign(path, CachedFileMetadata{std::string(hash), size, modified});
      return;
    }
    writer_->add(path, hash, size, modified);
    waiting_.erase(path);
  }

  // The answer stands whether or not the cache could be written.
  void save() && {
    if (!writer_) return;
    for (const auto& [path, entry] : waiting_) writer_->add(path, entry);
    (void)std::move(*writer_).commit();
  }

 private:
  std::optional<IntegrityCacheWriter> writer_;
  std::map<std::string, CachedFileMetadata> waiting_;
  const std::unordered_set<std::string_view>& repeated_;
};

// The previous cache when it fits the call, and the new cache started from it: the version from the
// call, the preset from the call, else from the kept cache.
NewCache start_new_cache(const fs::path& cache_file, const VerifyGameArgs& args,
                         const std::unordered_set<std::string_view>& repeated) {
  std::optional<IntegrityCache> kept = load_previous_cache(cache_file);
  if (kept && !previous_cache_fits(*kept, args)) kept.reset();
  std::optional<std::string> preset = args.graphics_preset_id;
  if (!preset && kept) preset = kept->graphics_preset_id;
  std::optional<IntegrityCacheWriter> writer;
  if (auto begun = IntegrityCacheWriter::begin(cache_file, args.game_version, preset))
    writer.emplace(std::move(*begun));
  return NewCache(std::move(writer), kept ? std::move(kept->files) : std::map<std::string, CachedFileMetadata>{},
                  repeated);
}

// Present or not from one stat call; a file whose time cannot be written gets no entry and is not
// reported. Missing files are answered in list order.
std::vector<const IntegrityFile*> check_presence_only(const files::FolderHandle& folder,
                                                      const std::vector<const IntegrityFile*>& files, NewCache& cache) {
  std::vector<const IntegrityFile*> missing;
  for (const IntegrityFile* file : files) {
    auto info = listed_file_metadata(folder, file->path);
    if (!info) {
      missing.push_back(file);
    } else if (auto modified = modified_milliseconds(*info)) {
      cache.put(file->path, file->hash, S_ISREG(info->st_mode) ? static_cast<std::uint64_t>(info->st_size) : 0,
                *modified);
    }
  }
  return missing;
}

// The strays' sizes and digests, eight files at a time, in walk order.
std::vector<UnknownFileDetail> describe_stray_files(const fs::path& folder, const std::vector<StrayFile>& strays,
                                                    ReadBuffers& buffers) {
  std::vector<UnknownFileDetail> details(strays.size());
  core::run_bounded_by_worker(strays.size(), verify_concurrency, [&](std::size_t index, std::size_t worker) {
    const StrayFile& stray = strays[index];
    details[index] = describe_stray_file(folder / stray.on_disk, stray.reported, buffers.for_worker(worker));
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
  // the hashed files' in the order they finished, then the presence-only files' in list order. Only
  // paths listed more than once can tell the difference, and their entries wait for the end.
  const files::FolderHandle game_folder(folder);
  ReadBuffers buffers;
  FinishedChecks finished(hashed.size());
  std::jthread hashing([&] { check_hashed_files(game_folder, hashed, events, buffers, finished); });

  // While the digests are computed: the previous cache, the presence-only files, the walk for strays,
  // and the outcomes as they come in.
  const ExpectedPaths expected(hashed, presence_only);
  NewCache cache = start_new_cache(cache_file, args, expected.repeated);
  std::vector<const IntegrityFile*> presence_missing = check_presence_only(game_folder, presence_only, cache);
  std::vector<StrayFile> strays = find_stray_files(folder, expected.all);
  VerificationResult result;
  for (auto checks = finished.take(); !checks.empty(); checks = finished.take()) {
    for (const HashedCheck* check : checks) {
      switch (check->outcome) {
        case CheckOutcome::valid:
          cache.put(check->file->path, check->digest.view(), check->size, check->modified);
          break;
        case CheckOutcome::missing:
          result.missing.push_back(*check->file);
          break;
        case CheckOutcome::mismatched:
          result.mismatched.push_back(*check->file);
          break;
      }
    }
  }
  // The stray files are read with the hashing workers' buffers.
  hashing.join();
  for (const IntegrityFile* file : presence_missing) result.missing.push_back(*file);

  result.unknown_details = describe_stray_files(folder, strays, buffers);
  for (StrayFile& stray : strays) result.forbidden.push_back(std::move(stray.reported));
  result.is_valid = result.mismatched.empty() && result.missing.empty() && result.forbidden.empty();
  std::move(cache).save();
  // The launcher's own staging files that no writer holds are leftovers of killed or abandoned writes.
  files::reclaim_staging_files_below(folder);
  return result;
}

}  // namespace orlek::game
