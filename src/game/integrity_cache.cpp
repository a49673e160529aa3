#include "game/integrity_cache.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <span>
#include <thread>

#include "core/file_exists.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "platform/files.hpp"
#include "platform/folder_lock.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;

fs::path with_suffix(const fs::path& file, std::string_view suffix) {
  fs::path out = file;
  out += suffix;
  return out;
}

// The folder that holds a cache file, which a save locks.
fs::path folder_of(const fs::path& cache_file) {
  return cache_file.has_parent_path() ? cache_file.parent_path() : fs::path(".");
}

std::expected<void, std::string> as_result(const std::error_code& error) {
  if (error) return std::unexpected(core::os_error_text(error));
  return {};
}

std::uint32_t truncated_percent(std::size_t done, std::size_t total) {
  double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  return static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
}

// Event payloads are free objects: nlohmann::json keeps their keys in alphabetical order.
void emit_free(core::EventSink& events, std::string_view name, const nlohmann::json& payload) {
  events.emit(name, nlohmann::ordered_json(payload));
}

template <class MakeMessage>
void warn(MakeMessage&& make) {
  core::log::lazy(core::log::Level::warn, core::log::target_main, std::forward<MakeMessage>(make));
}

}  // namespace

std::expected<IntegrityCache, std::string> parse_integrity_cache(std::string_view text) {
  return core::decode_document<IntegrityCache>(text);
}

std::expected<IntegrityCache, std::string> read_integrity_cache(const fs::path& cache_file) {
  std::string text;
  return read_integrity_cache(cache_file, text);
}

std::expected<IntegrityCache, std::string> read_integrity_cache(const fs::path& cache_file, std::string& text) {
  auto content = platform::read_regular_file(cache_file, platform::state_file_cap);
  if (!content) return std::unexpected(std::move(content.error()));
  text = std::move(*content);
  return parse_integrity_cache(text);
}

namespace {

// Printable ASCII other than the quote and the backslash: the JSON writer passes these bytes through as
// they are, so such a string is written between quotes without going through it.
bool needs_no_escaping(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; });
}

void append_string(std::string& out, std::string_view text) {
  if (needs_no_escaping(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += core::to_text(nlohmann::ordered_json(text));
  }
}

void append_number(std::string& out, std::uint64_t number) {
  char digits[std::numeric_limits<std::uint64_t>::digits10 + 1];
  auto end = std::to_chars(std::begin(digits), std::end(digits), number).ptr;
  out.append(digits, end);
}

std::size_t number_length(std::uint64_t number) {
  std::size_t length = 1;
  for (; number >= 10; number /= 10) ++length;
  return length;
}

// The written length of a string: exact when it needs no escaping, else the most it can take (every
// byte as a six-character \u escape).
std::size_t string_length(std::string_view text) {
  return (needs_no_escaping(text) ? text.size() : 6 * text.size()) + 2;
}

// The text's length, exact for a cache whose strings need no escaping, so that the text fits the
// storage of an earlier text of the same size without growing it.
std::size_t text_length(const IntegrityCache& cache) {
  constexpr std::string_view head = "{\n  \"gameVersion\": ,\n  \"graphicsPresetId\": ,\n  \"files\": {\n  }\n}";
  constexpr std::string_view entry_frame =
      ",\n    : {\n      \"hash\": ,\n      \"size\": ,\n      \"modified\": \n    }";
  std::size_t length = head.size() + string_length(cache.game_version) +
                       (cache.graphics_preset_id ? string_length(*cache.graphics_preset_id) : 4);
  for (const auto& [path, entry] : cache.files) {
    length += entry_frame.size() + string_length(path) + string_length(entry.hash) + number_length(entry.size) +
              number_length(entry.modified);
  }
  // One separator fewer than entries; an empty `files` closes on its own line's brace.
  return length - (cache.files.empty() ? 3 : 1);
}

}  // namespace

std::string integrity_cache_text(const IntegrityCache& cache, std::string storage) {
  // Spelled out rather than built as a JSON tree and then printed: the cache is rewritten by every
  // verification and holds an entry per game file, and the tree of tens of thousands of entries cost
  // more than the rest of the save. The text is the record layer's pretty text of the cache to the
  // byte (keys in declaration order, two-space indentation, strings escaped by the same writer).
  std::string out = std::move(storage);
  out.clear();
  out.reserve(text_length(cache));
  out += "{\n  \"gameVersion\": ";
  append_string(out, cache.game_version);
  out += ",\n  \"graphicsPresetId\": ";
  if (cache.graphics_preset_id) append_string(out, *cache.graphics_preset_id);
  else out += "null";
  out += ",\n  \"files\": {";
  std::string_view separator = "\n";
  for (const auto& [path, entry] : cache.files) {
    out += separator;
    separator = ",\n";
    out += "    ";
    append_string(out, path);
    out += ": {\n      \"hash\": ";
    append_string(out, entry.hash);
    out += ",\n      \"size\": ";
    append_number(out, entry.size);
    out += ",\n      \"modified\": ";
    append_number(out, entry.modified);
    out += "\n    }";
  }
  out += cache.files.empty() ? "}" : "\n  }";
  out += "\n}";
  return out;
}

std::expected<void, std::string> save_integrity_cache(const fs::path& cache_file, const IntegrityCache& cache,
                                                      platform::Disk& disk, std::string storage) {
  // A verification and a cache creation of one folder, in this launcher or another, must not
  // interleave their renames: that could tear the cache or restore it from a stale backup.
  const fs::path folder = folder_of(cache_file);
  auto held = platform::FolderLock::hold(folder);
  const fs::path temporary = with_suffix(cache_file, integrity_cache_temporary_suffix);
  const fs::path backup = integrity_cache_backup(cache_file);

  // The ".tmp" name is fixed, so what an earlier run left under it (a part of a cache, or a link
  // planted there) is removed by the write, and the new text never goes through it.
  const std::string text = integrity_cache_text(cache, std::move(storage));
  if (auto written = as_result(disk.write_file(temporary, std::as_bytes(std::span(text)), platform::FileKind::data));
      !written) {
    return written;
  }
  if (core::something_exists_at(cache_file)) {
    if (auto moved = as_result(disk.rename(cache_file, backup)); !moved) return moved;
  }
  if (auto placed = as_result(disk.rename(temporary, cache_file)); !placed) {
    warn([&] { return "Không thể đổi tên cache, khôi phục từ backup: " + placed.error(); });
    if (core::something_exists_at(backup)) (void)disk.rename(backup, cache_file);
    return placed;
  }
  // The new name is stored before the backup goes, so that a power loss never leaves neither. The
  // cache is in place either way; a folder that cannot be flushed is no failure of the save.
  (void)disk.sync_folder(folder);
  if (core::something_exists_at(backup)) (void)disk.remove_file(backup);
  return {};
}

std::optional<CachedFileMetadata> cache_entry_from_disk(const fs::path& file, std::string hash) {
  // One stat call answers presence, kind, size and time at once.
  auto info = platform::file_metadata(file);
  if (!info) return std::nullopt;
  return cache_entry_from_metadata(*info, std::move(hash));
}

std::optional<CachedFileMetadata> cache_entry_from_metadata(const struct stat& info, std::string hash) {
  // Times whose nanoseconds since 1970 do not fit 64 bits (after the year 2262) have no last-write
  // time, as std::filesystem reports them.
  constexpr std::int64_t last_whole_second = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (info.st_mtim.tv_sec >= last_whole_second) return std::nullopt;
  // A time before 1970 (any negative second, whatever its fraction) is written as 0.
  std::uint64_t modified = 0;
  if (info.st_mtim.tv_sec >= 0) {
    auto nanoseconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                       static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
    modified = nanoseconds / 1'000'000;
  }
  std::uint64_t size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return CachedFileMetadata{std::move(hash), size, modified};
}

std::expected<void, std::string> create_integrity_cache_after_install(const CreateIntegrityCacheArgs& args,
                                                                      core::EventSink& events,
                                                                      const CacheCreationTiming& timing,
                                                                      platform::Disk& disk) {
  const fs::path folder = args.install_path;
  const std::size_t total = args.expected_files.size();
  IntegrityCache cache{args.game_version, args.graphics_preset_id, {}};

  emit_free(events, "cache-creation-start",
            {{"total_files", total}, {"message", "Đang tạo file cache để tối ưu kiểm tra tính toàn vẹn..."}});

  std::size_t processed = 0;
  for (std::size_t batch_start = 0, batch = 0; batch_start < total; batch_start += cache_creation_batch_size, ++batch) {
    const std::size_t batch_end = std::min(total, batch_start + cache_creation_batch_size);
    for (std::size_t index = batch_start; index < batch_end; ++index) {
      const IntegrityFile& file = args.expected_files[index];
      ++processed;
      // A path that could leave the game folder is treated as a file that is not there.
      auto on_disk = core::join_inside(folder, file.path);
      std::optional<CachedFileMetadata> entry;
      if (on_disk) entry = cache_entry_from_disk(*on_disk, file.hash);
      if (!entry) {
        warn([&] { return "File không tồn tại khi tạo cache: " + file.path; });
        continue;
      }
      if (file.critical == true) {
        if (auto digest = core::compute_file_sha256(*on_disk)) {
          entry->hash = std::move(*digest);
        } else {
          warn([&] { return "Không thể tính hash cho CRITICAL file " + file.path + ": " + digest.error(); });
        }
      }
      cache.files.insert_or_assign(file.path, std::move(*entry));
    }
    emit_free(events, "cache-creation-progress",
              {{"progress", truncated_percent(processed, total)},
               {"processed", processed},
               {"total", total},
               {"message", "Đã xử lý " + std::to_string(processed) + "/" + std::to_string(total) + " file(s)"}});
    if (batch % 5 == 0 && batch_end < total) std::this_thread::sleep_for(timing.batch_pause);
  }

  auto saved = save_integrity_cache(folder / integrity_cache_file_name, cache, disk);
  emit_free(events, "cache-creation-complete",
            {{"success", saved.has_value()},
             {"total_files", processed},
             {"message", saved ? "Tạo cache thành công!" : "Có lỗi khi tạo cache"}});
  return saved;
}

}  // namespace orlek::game
