/*
 * Unpacks a ZIP archive into a folder while reporting progress. The calling task checks the
 * archive's presence and size, starts a worker and turns the messages from a bounded channel into
 * events until the channel closes; only then does it join the worker and read its result. The
 * worker walks the entries in archive order and passes each to Extraction, which skips it, writes
 * it or fails the run. Each entry must be extracted before the next is requested, because the
 * content is read from the entry the reader opened last.
 */
#include "game/extract.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "game/entry_file.hpp"
#include "game/zip_read_ahead.hpp"
#include "game/zip_reader.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;
using core::log::target_main;

// A full channel makes the worker wait, so slow event handling slows the extraction instead of
// piling up messages.
constexpr std::size_t progress_channel_capacity = 8;
// Kept in lower case, because they are compared with a lower-cased entry name.
constexpr std::array<std::string_view, 2> protected_extraction_files = {"gtaweap3.ttf", "sampaux3.ttf"};

// On Linux "C:x" is an ordinary relative name that would pass the containment check, so it has to
// be recognised by its letters.
bool has_drive_prefix(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// The test for ".." is on the text, not on path components, so a harmless name such as "a..b" is
// refused too.
bool is_unsafe_name(std::string_view name) {
  return name.find("..") != std::string_view::npos || name.starts_with('/') ||
         name.find('\\') != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

// Component by component, so that "out2/x" does not count as inside "out".
bool lies_inside(const fs::path& folder, const fs::path& target) {
  auto folder_parts = folder.lexically_normal();
  auto target_parts = target.lexically_normal();
  // For folder "/g/out" and target "/g/out/a" the folder's parts run out first, so the target is
  // inside; for "/g/out2/a" they differ at "out".
  auto [folder_end, target_end] =
      std::mismatch(folder_parts.begin(), folder_parts.end(), target_parts.begin(), target_parts.end());
  // A trailing "/" of the folder shows as an empty last component.
  return folder_end == folder_parts.end() || (std::next(folder_end) == folder_parts.end() && folder_end->empty());
}

bool is_protected_name(std::string_view name) {
  // Only the end of the name is compared, so "models/GTAWEAP3.TTF" is protected in any folder, and
  // so is "xgtaweap3.ttf".
  std::string lower = core::to_lower_ascii(name);
  return std::ranges::any_of(protected_extraction_files,
                             [&](std::string_view file) { return std::string_view(lower).ends_with(file); });
}

// Counters of one run.
struct RunCounts {
  std::uint64_t extracted = 0;
  std::uint64_t skipped = 0;
  std::uint64_t processed = 0;
  // Sum of declared sizes, not of bytes written; an entry later passed over as in use or through a
  // link stays counted.
  std::uint64_t total_size = 0;
};

enum class EntryOutcome { extracted, skipped };

// Names that could lead outside the folder, and paths through a symbolic link already in it.
EntryOutcome skip_unsafe(const std::string& name) {
  core::log::line(Level::warn, target_main, "Bỏ qua file có path không an toàn: ", name);
  return EntryOutcome::skipped;
}

// Handles the entries of one run, sharing one set of open folders between them. It keeps
// references to the reader and the output path, so both must outlive it.
class Extraction {
 public:
  Extraction(ZipReadAhead& reader, const fs::path& output) : reader_(reader), output_(output), folders_(output) {}

  std::expected<EntryOutcome, std::string> extract(const ZipEntry& entry, RunCounts& counts) {
    const std::string& name = entry.name;
    if (is_unsafe_name(name)) return skip_unsafe(name);
    // Joining a name that starts with "/" would discard the output folder altogether; the
    // unsafe-name check above has already turned such names away.
    fs::path target = output_ / name;
    if (has_drive_prefix(name) || !lies_inside(output_, target)) {
      core::log::line(Level::warn, target_main, "Bỏ qua file có path nằm ngoài output directory: ", name);
      return EntryOutcome::skipped;
    }
    std::error_code error;
    // The link itself is examined, so even a dangling link under a protected name counts as
    // existing and is left alone.
    if (is_protected_name(name) && fs::exists(fs::symlink_status(target, error))) {
      core::log::line(Level::info, target_main, "Bỏ qua file được bảo vệ đã tồn tại: ", name);
      return EntryOutcome::skipped;
    }
    // The sum stops at UINT64_MAX instead of wrapping: 100 plus a declared UINT64_MAX would
    // otherwise come out as 99 and pass the limit below.
    counts.total_size =
        entry.declared_size > UINT64_MAX - counts.total_size ? UINT64_MAX : counts.total_size + entry.declared_size;
    // Checked before the entry is written, so the entry that crosses the limit leaves nothing on
    // disk.
    if (counts.total_size > max_unpacked_total) {
      return std::unexpected("Tổng kích thước giải nén vượt quá giới hạn: " + std::to_string(counts.total_size) +
                             " bytes");
    }

    if (entry.is_folder) {
      auto created = create_entry_folder(folders_, name);
      if (!created && created.error().through_link) return skip_unsafe(name);
      if (!created) return std::unexpected("Không thể tạo thư mục " + target.string() + ": " + created.error().message);
      return EntryOutcome::extracted;
    }
    auto written = write_entry_file(reader_, folders_, name);
    if (!written) {
      const EntryWriteError& failure = written.error();
      switch (failure.stage) {
        case EntryWriteError::Stage::parent:
          if (failure.through_link) return skip_unsafe(name);
          return std::unexpected("Không thể tạo thư mục cha cho " + target.string() + ": " + failure.message);
        case EntryWriteError::Stage::create:
          if (failure.in_use) {
            core::log::line(Level::warn, target_main, "File đang được sử dụng, bỏ qua: ", name);
            return EntryOutcome::skipped;
          }
          return std::unexpected("Không thể tạo file " + target.string() + ": " + failure.message);
        case EntryWriteError::Stage::content:
          break;
      }
      return std::unexpected("Không thể ghi nội dung vào file " + target.string() + ": " + failure.message);
    }
    return EntryOutcome::extracted;
  }

 private:
  ZipReadAhead& reader_;
  const fs::path& output_;
  EntryFolders folders_;
};

// Closes the channel when the worker ends, however it ends, so that the receiving task stops waiting.
class ChannelCloser {
 public:
  explicit ChannelCloser(core::BoundedChannel<ExtractProgress>& channel) : channel_(channel) {}
  // Both ends of a run hold a closer on the same channel, so close() has to tolerate a second
  // call.
  ~ChannelCloser() { channel_.close(); }
  ChannelCloser(const ChannelCloser&) = delete;
  ChannelCloser& operator=(const ChannelCloser&) = delete;

 private:
  core::BoundedChannel<ExtractProgress>& channel_;
};

}  // namespace

std::expected<void, std::string> extract_zip_blocking(const fs::path& archive_path, const fs::path& output_path,
                                                      core::BoundedChannel<ExtractProgress>& progress) {
  // The entry limit goes to the open call, so an archive with too many entries is refused before
  // any is extracted.
  auto opened = ZipReader::open_file(archive_path, max_zip_entries);
  if (!opened) {
    const ZipOpenError& failure = opened.error();
    switch (failure.kind) {
      case ZipOpenError::Kind::cannot_open:
        return std::unexpected("Không thể mở file zip: " + failure.message);
      case ZipOpenError::Kind::too_many_entries:
        return std::unexpected("Quá nhiều file trong zip: " + std::to_string(failure.entry_count) +
                               " (max: " + std::to_string(max_zip_entries) + ")");
      case ZipOpenError::Kind::unreadable:
        break;
    }
    return std::unexpected("Không thể đọc file zip (có thể bị hỏng): " + failure.message);
  }
  // Decompressing runs ahead on a thread of its own while this one writes.
  ZipReadAhead reader(std::move(*opened));
  const std::uint64_t count = reader.entry_count();
  Extraction extraction(reader, output_path);
  RunCounts counts;

  for (std::uint64_t k = 0; k < count; ++k) {
    counts.processed = k + 1;
    auto entry = reader.next_entry();
    // The index in this text counts from 0, unlike the 1-based one in progress messages.
    if (!entry) return std::unexpected("Lỗi khi đọc entry zip tại index " + std::to_string(k) + ": " + entry.error());
    auto outcome = extraction.extract(*entry, counts);
    if (!outcome) return std::unexpected(outcome.error());
    if (*outcome == EntryOutcome::skipped) {
      ++counts.skipped;
      continue;
    }
    ++counts.extracted;
    // With 25 entries, messages follow 10, 20 and 25. A skipped entry never gets here, so if the
    // 25th is skipped the last message says 20 of 25.
    if (counts.processed % 10 == 0 || counts.processed == count) progress.send({counts.processed, count});
  }

  core::log::line(Level::info, target_main, "Giải nén hoàn tất: ", counts.extracted, "/", count, " file thành công, ",
                  counts.skipped, " file bỏ qua, ", counts.processed, "/", count, " file đã xử lý (tổng ",
                  counts.total_size, " bytes).");
  return {};
}

std::expected<void, std::string> extract_zip_with_progress(core::EventSink& events, const fs::path& archive_path,
                                                           const fs::path& output_path) {
  std::error_code error;
  if (!fs::exists(archive_path, error)) return std::unexpected("File zip không tồn tại: " + archive_path.string());
  std::uintmax_t size = fs::file_size(archive_path, error);
  // A size that cannot be read is not refused here; the worker's attempt to open the archive
  // decides.
  if (!error && size > max_zip_size) {
    return std::unexpected("File zip quá lớn: " + std::to_string(size) +
                           " bytes (max: " + std::to_string(max_zip_size) + " bytes)");
  }

  const std::string fatal_prefix = "Lỗi nghiêm trọng khi thực thi thread giải nén: ";
  core::BoundedChannel<ExtractProgress> channel(progress_channel_capacity);
  // Written by the worker and read only after the join, so no lock is needed. Declared before the
  // thread, they also outlive it on an early exit, when the jthread joins as it is destroyed.
  std::expected<void, std::string> result;
  std::optional<std::string> fatal;
  std::jthread worker;
  try {
    worker = std::jthread([&] {
      // Stands outside the inner try, so the result or the fatal text is already stored when the
      // channel closes. An exception leaving the thread function would terminate the program,
      // hence the catch-all.
      ChannelCloser closer(channel);
      try {
        result = extract_zip_blocking(archive_path, output_path, channel);
      } catch (const std::exception& failure) {
        fatal = failure.what();
      } catch (...) {
        fatal = "unknown exception";
      }
    });
  } catch (const std::system_error& failure) {
    // Without a worker nobody would close the channel, so the receiving loop must not be entered.
    return std::unexpected(fatal_prefix + failure.what());
  }
  {
    // Should the receiving end stop early, the worker must not wait on a full channel for ever.
    ChannelCloser receiver_gone(channel);
    // Ends when the worker has closed the channel. If emitting throws, the closer above releases a
    // worker blocked in send before the jthread waits for it.
    while (auto message = channel.receive()) {
      nlohmann::ordered_json payload;
      payload["current"] = message->current;
      payload["total"] = message->total;
      events.emit("extract-progress", payload);
    }
  }
  worker.join();
  // After an exception the result still holds its initial success value, so the fatal text has to
  // be looked at first.
  if (fatal) return std::unexpected(fatal_prefix + *fatal);
  return result;
}

std::expected<void, std::string> extract_zip(core::EventSink& events, const std::string& archive_path,
                                             const std::string& output_path) {
  return extract_zip_with_progress(events, archive_path, output_path);
}

}  // namespace orlek::game
