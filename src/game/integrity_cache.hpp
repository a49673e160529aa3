// The integrity cache: `integrity-cache.json` in the game folder, recording for one game version and one
// graphics preset the digest, size and last-write time each game file had when it was last seen. It is
// a record only; nothing ever skips a check because of it.
//
// A save writes `integrity-cache.json.tmp` whole, moves the previous cache to `integrity-cache.json.bak`,
// moves the new file into place and deletes the backup; when the last move fails the backup is moved
// back. Each file is flushed to the disk before it is moved and the folder after the move, so a power
// loss leaves the old cache or the new one. Saves into one game folder wait for each other, also across
// processes (the folder's files::FolderLock). A verification writes its text while it still checks
// the files (IntegrityCacheWriter), into a staging file of its own that becomes `.tmp` at the end.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"
#include "core/record.hpp"
#include "files/disk.hpp"
#include "files/folder_lock.hpp"
#include "files/integrity_cache_names.hpp"
#include "files/staged_file.hpp"
#include "game/integrity_file.hpp"

namespace orlek::game {

using files::integrity_cache_backup_suffix;
using files::integrity_cache_file_name;
using files::integrity_cache_temporary_suffix;

// The backup beside a cache file: "integrity-cache.json.bak" beside "integrity-cache.json".
inline std::filesystem::path integrity_cache_backup(std::filesystem::path cache_file) {
  cache_file += integrity_cache_backup_suffix;
  return cache_file;
}

// One file as the cache last saw it.
struct CachedFileMetadata {
  // Lower-case hexadecimal when computed from the file, else the expected list's digest unchanged.
  std::string hash;
  std::uint64_t size = 0;
  // Last-write time in milliseconds since 1970-01-01 UTC; 0 for a time before that.
  std::uint64_t modified = 0;

  bool operator==(const CachedFileMetadata&) const = default;
};

constexpr auto describe(std::type_identity<CachedFileMetadata>) {
  return core::record("CachedFileMetadata", core::field("hash", &CachedFileMetadata::hash),
                      core::field("size", &CachedFileMetadata::size),
                      core::field("modified", &CachedFileMetadata::modified));
}

struct IntegrityCache {
  std::string game_version;
  std::optional<std::string> graphics_preset_id;
  // Keyed by the path relative to the game folder exactly as the expected list spells it.
  std::map<std::string, CachedFileMetadata> files;

  bool operator==(const IntegrityCache&) const = default;
};

constexpr auto describe(std::type_identity<IntegrityCache>) {
  return core::record("IntegrityCache", core::field("gameVersion", &IntegrityCache::game_version),
                      core::field("graphicsPresetId", &IntegrityCache::graphics_preset_id),
                      core::field("files", &IntegrityCache::files));
}

// The cache file's text as a cache: an object (keys in any order, unknown keys ignored, none twice,
// `graphicsPresetId` may be missing or null) or an array of the three values in key order; entries
// likewise, with all three keys required. White space may surround the value, nothing else. The
// error is the JSON reader's text with its line and column; callers treat it as "no cache".
std::expected<IntegrityCache, std::string> parse_integrity_cache(std::string_view text);

// Reads a cache file whole (regular files only, so a FIFO cannot block the caller) and parses it.
std::expected<IntegrityCache, std::string> read_integrity_cache(const std::filesystem::path& cache_file);

// The cache as its file holds it: two-space indentation, keys in declaration order, no final newline.
std::string integrity_cache_text(const IntegrityCache& cache);

// Writes `cache` to `cache_file` (the game folder joined with `integrity-cache.json`) by the swap
// described above. The error is the failing operation's own text, or the reason of a folder lock
// that another holds for longer than `lock_wait` (nothing is written then); after a failed last move
// the old cache is back in place whenever the backup could be moved back.
std::expected<void, std::string> save_integrity_cache(const std::filesystem::path& cache_file,
                                                      const IntegrityCache& cache,
                                                      files::Disk& disk = files::system_disk(),
                                                      std::chrono::milliseconds lock_wait = files::folder_lock_wait);

// A cache text written entry by entry while the entries are still being found, for a verification of
// thousands of files: the text goes to a hidden staging file beside `integrity-cache.json.tmp` as it
// grows, and commit() moves it to `.tmp` and then into place by the same swap as save_integrity_cache.
// The file holds the same text that save_integrity_cache writes for the same entries, in the order in
// which they were added (the order of `files` is not part of the format). Each path may be added once.
class IntegrityCacheWriter {
 public:
  // Starts the text with the version and preset; the failure is the system's text.
  static std::expected<IntegrityCacheWriter, std::string> begin(std::filesystem::path cache_file,
                                                                std::string_view game_version,
                                                                const std::optional<std::string>& graphics_preset_id);

  void add(std::string_view path, std::string_view hash, std::uint64_t size, std::uint64_t modified);
  void add(std::string_view path, const CachedFileMetadata& entry) {
    add(path, entry.hash, entry.size, entry.modified);
  }

  // Ends the text and puts it in place. The error is the first failing operation's own text, or the
  // reason of a folder lock held by another for longer than `lock_wait`: a write that failed on the
  // way fails the commit, and the staging file is removed.
  std::expected<void, std::string> commit(files::Disk& disk = files::system_disk(),
                                          std::chrono::milliseconds lock_wait = files::folder_lock_wait) &&;

 private:
  IntegrityCacheWriter(std::filesystem::path cache_file, files::StagedFile staged, std::string text);
  // Hands the rendered text to the staging file once enough of it has gathered.
  void write_out(bool whatever_its_size);

  std::filesystem::path cache_file_;
  files::StagedFile staged_;
  std::string text_;
  bool has_entries_ = false;
  std::optional<std::string> failure_;
};

// The size on disk and last-write time of a file, with `hash` as its digest; none when the file's
// metadata cannot be read (it is missing or inaccessible).
std::optional<CachedFileMetadata> cache_entry_from_disk(const std::filesystem::path& file, std::string hash);

// The same from metadata already read (by stat or, for a file being read, by fstat of its descriptor):
// the size of a regular file (0 for anything else) and the last-write time; none for a time too far in
// the future to be written in milliseconds.
std::optional<CachedFileMetadata> cache_entry_from_metadata(const struct stat& info, std::string hash);

// The last-write time alone, in milliseconds as the cache writes it; none when too far in the future.
std::optional<std::uint64_t> modified_milliseconds(const struct stat& info);

// ---- create_integrity_cache_after_install ----------------------------------------------------------

struct CreateIntegrityCacheArgs {
  std::string install_path;
  std::string game_version;
  std::vector<IntegrityFile> expected_files;
  std::optional<std::string> graphics_preset_id;
};

struct CacheCreationTiming {
  // Rest after the 1st, 6th, 11th … batch, so that a long list leaves the disk to others now and then.
  std::chrono::milliseconds batch_pause{10};
};

inline constexpr std::size_t cache_creation_batch_size = 20;

// Builds a fresh cache from the expected list (the old cache is not read): every listed file that
// exists gets its size and last-write time; only files flagged critical are read and hashed, the others
// keep the list's digest. Sends "cache-creation-start", one "cache-creation-progress" per batch of 20
// and "cache-creation-complete", then answers null, or fails with the save's error text.
std::expected<void, std::string> create_integrity_cache_after_install(const CreateIntegrityCacheArgs& args,
                                                                      core::EventSink& events,
                                                                      const CacheCreationTiming& timing = {},
                                                                      files::Disk& disk = files::system_disk());

}  // namespace orlek::game
