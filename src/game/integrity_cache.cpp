#include "game/integrity_cache.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>
#include <span>
#include <thread>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "files/file_exists.hpp"
#include "files/file_sha256.hpp"
#include "files/folder_lock.hpp"
#include "files/regular_file.hpp"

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
  auto content = files::read_regular_file(cache_file, files::state_file_cap);
  if (!content) return std::unexpected(std::move(content.error()));
  return parse_integrity_cache(*content);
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

// The text's length, exact for a cache whose strings need no escaping, so that its storage is made once.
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

void append_head(std::string& out, std::string_view game_version, const std::optional<std::string>& preset) {
  out += "{\n  \"gameVersion\": ";
  append_string(out, game_version);
  out += ",\n  \"graphicsPresetId\": ";
  if (preset)
    append_string(out, *preset);
  else
    out += "null";
  out += ",\n  \"files\": {";
}

// One member of `files`, with the separator that goes before it.
void append_entry(std::string& out, bool first, std::string_view path, std::string_view hash, std::uint64_t size,
                  std::uint64_t modified) {
  out += first ? "\n    " : ",\n    ";
  append_string(out, path);
  out += ": {\n      \"hash\": ";
  append_string(out, hash);
  out += ",\n      \"size\": ";
  append_number(out, size);
  out += ",\n      \"modified\": ";
  append_number(out, modified);
  out += "\n    }";
}

// A writer hands its rendered text to the staging file in pieces of this size: few writes, little memory.
constexpr std::size_t writer_piece = 256 * 1024;

void append_tail(std::string& out, bool has_entries) {
  out += has_entries ? "\n  }" : "}";
  out += "\n}";
}

// After the new text is whole at `.tmp`: the old cache aside, the new one in, the backup gone.
std::expected<void, std::string> move_temporary_into_place(const fs::path& cache_file, const fs::path& folder,
                                                           files::Disk& disk) {
  const fs::path temporary = with_suffix(cache_file, integrity_cache_temporary_suffix);
  const fs::path backup = integrity_cache_backup(cache_file);
  if (files::something_exists_at(cache_file)) {
    if (auto moved = as_result(disk.rename(cache_file, backup)); !moved) return moved;
  }
  if (auto placed = as_result(disk.rename(temporary, cache_file)); !placed) {
    warn([&] { return "Không thể đổi tên cache, khôi phục từ backup: " + placed.error(); });
    if (files::something_exists_at(backup)) (void)disk.rename(backup, cache_file);
    return placed;
  }
  // The new name is stored before the backup goes, so that a power loss never leaves neither. The
  // cache is in place either way; a folder that cannot be flushed is no failure of the save.
  (void)disk.sync_folder(folder);
  if (files::something_exists_at(backup)) (void)disk.remove_file(backup);
  return {};
}

}  // namespace

std::string integrity_cache_text(const IntegrityCache& cache) {
  // Spelled out rather than built as a JSON tree and then printed: the cache is rewritten by every
  // verification and holds an entry per game file, and the tree of tens of thousands of entries cost
  // more than the rest of the save. The text is the record layer's pretty text of the cache to the
  // byte (keys in declaration order, two-space indentation, strings escaped by the same writer).
  std::string out;
  out.reserve(text_length(cache));
  append_head(out, cache.game_version, cache.graphics_preset_id);
  bool first = true;
  for (const auto& [path, entry] : cache.files) {
    append_entry(out, first, path, entry.hash, entry.size, entry.modified);
    first = false;
  }
  append_tail(out, !cache.files.empty());
  return out;
}

std::expected<void, std::string> save_integrity_cache(const fs::path& cache_file, const IntegrityCache& cache,
                                                      files::Disk& disk, std::chrono::milliseconds lock_wait) {
  // A verification and a cache creation of one folder, in this launcher or another, must not
  // interleave their renames: that could tear the cache or restore it from a stale backup.
  const fs::path folder = folder_of(cache_file);
  auto held = files::FolderLock::hold(folder, lock_wait);
  if (!held) return std::unexpected(std::move(held.error()));
  const fs::path temporary = with_suffix(cache_file, integrity_cache_temporary_suffix);

  // The ".tmp" name is fixed, so what an earlier run left under it (a part of a cache, or a link
  // planted there) is removed by the write, and the new text never goes through it.
  const std::string text = integrity_cache_text(cache);
  if (auto written = as_result(disk.write_file(temporary, std::as_bytes(std::span(text)), files::FileKind::data));
      !written) {
    return written;
  }
  return move_temporary_into_place(cache_file, folder, disk);
}

std::expected<IntegrityCacheWriter, std::string> IntegrityCacheWriter::begin(
    fs::path cache_file, std::string_view game_version, const std::optional<std::string>& graphics_preset_id) {
  // Staged under a hidden name of its own, not at ".tmp" itself: that name is shared with every other
  // save of the folder, and the text takes as long to finish as the verification that finds it.
  auto staged = files::StagedFile::create(with_suffix(cache_file, integrity_cache_temporary_suffix));
  if (!staged) return std::unexpected(std::move(staged.error()));
  std::string text;
  text.reserve(writer_piece + 4096);
  append_head(text, game_version, graphics_preset_id);
  return IntegrityCacheWriter(std::move(cache_file), std::move(*staged), std::move(text));
}

IntegrityCacheWriter::IntegrityCacheWriter(fs::path cache_file, files::StagedFile staged, std::string text)
    : cache_file_(std::move(cache_file)), staged_(std::move(staged)), text_(std::move(text)) {}

void IntegrityCacheWriter::add(std::string_view path, std::string_view hash, std::uint64_t size,
                               std::uint64_t modified) {
  append_entry(text_, !has_entries_, path, hash, size, modified);
  has_entries_ = true;
  write_out(false);
}

void IntegrityCacheWriter::write_out(bool whatever_its_size) {
  if (failure_ || (!whatever_its_size && text_.size() < writer_piece)) return;
  // Stored on the disk as it goes, so that the flush before the swap finds little left to write.
  auto written = staged_.write(text_);
  if (written) written = staged_.start_storing();
  if (!written) failure_ = std::move(written.error());
  text_.clear();
}

std::expected<void, std::string> IntegrityCacheWriter::commit(files::Disk& disk,
                                                              std::chrono::milliseconds lock_wait) && {
  append_tail(text_, has_entries_);
  write_out(true);
  if (failure_) return std::unexpected(std::move(*failure_));
  // Only the moves need the folder's lock: the staging file is this writer's own until then.
  const fs::path folder = folder_of(cache_file_);
  auto held = files::FolderLock::hold(folder, lock_wait);
  if (!held) return std::unexpected(std::move(held.error()));
  // Flushed to the disk before it is renamed to ".tmp", and so before it can become the cache.
  if (auto staged = staged_.commit(); !staged) return staged;
  return move_temporary_into_place(cache_file_, folder, disk);
}

std::optional<CachedFileMetadata> cache_entry_from_disk(const fs::path& file, std::string hash) {
  // One stat call answers presence, kind, size and time at once.
  auto info = files::file_metadata(file);
  if (!info) return std::nullopt;
  return cache_entry_from_metadata(*info, std::move(hash));
}

std::optional<std::uint64_t> modified_milliseconds(const struct stat& info) {
  // Times whose nanoseconds since 1970 do not fit 64 bits (after the year 2262) have no last-write
  // time, as std::filesystem reports them.
  constexpr std::int64_t last_whole_second = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  if (info.st_mtim.tv_sec >= last_whole_second) return std::nullopt;
  // A time before 1970 (any negative second, whatever its fraction) is written as 0.
  if (info.st_mtim.tv_sec < 0) return 0;
  auto nanoseconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000 +
                     static_cast<std::uint64_t>(info.st_mtim.tv_nsec);
  return nanoseconds / 1'000'000;
}

std::optional<CachedFileMetadata> cache_entry_from_metadata(const struct stat& info, std::string hash) {
  auto modified = modified_milliseconds(info);
  if (!modified) return std::nullopt;
  std::uint64_t size = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return CachedFileMetadata{std::move(hash), size, *modified};
}

std::expected<void, std::string> create_integrity_cache_after_install(const CreateIntegrityCacheArgs& args,
                                                                      core::EventSink& events,
                                                                      const CacheCreationTiming& timing,
                                                                      files::Disk& disk) {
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
        if (auto digest = files::compute_file_sha256(*on_disk)) {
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
