// Safe extraction of a ZIP archive from disk into a folder, with limits against oversized or hostile
// archives and "extract-progress" events for the page.
//
// Entries never land outside the output folder: names with "..", a leading "/", a "\" or a NUL are
// skipped as unsafe, names with a drive prefix ("C:x") as outside, and so is an entry whose path goes
// through a symbolic link already lying in the folder (a link in the file's own place is replaced by
// the file, never written through). The fonts "gtaweap3.ttf" and "sampaux3.ttf" are never
// overwritten, and a file held by a running program (or the archive itself) is passed over as in use.
// Every other failure ends the run with one text; what was written before it stays.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "core/event_sink.hpp"
#include "core/tasks.hpp"

namespace orlek::game {

// The archive file's size on disk, inclusive.
inline constexpr std::uint64_t max_zip_size = 53'687'091'200;  // 50 GiB
// Entries in the central directory, inclusive.
inline constexpr std::uint64_t max_zip_entries = 100'000;
// The running sum of the declared sizes of the entries that reach the writing stage, inclusive.
inline constexpr std::uint64_t max_unpacked_total = 107'374'182'400;  // 100 GiB

// One progress message: the 1-based index of the entry just extracted, and the archive's entry count.
struct ExtractProgress {
  std::uint64_t current = 0;
  std::uint64_t total = 0;
  bool operator==(const ExtractProgress&) const = default;
};

// Extracts `archive_path` into `output_path` on a worker thread and sends "extract-progress"
// {current, total} for every progress message of the worker, in order, before it answers. Fails with
// "File zip không tồn tại: {archive_path}" for a missing archive, "File zip quá lớn: …" for one above
// max_zip_size, or the worker's error text.
std::expected<void, std::string> extract_zip_with_progress(core::EventSink& events,
                                                           const std::filesystem::path& archive_path,
                                                           const std::filesystem::path& output_path);

// The worker: writes on the calling thread, while the archive is read and decompressed a few blocks
// ahead on a thread of its own, and sends progress after an extracted entry whose 1-based index is a
// multiple of 10 or the last one, waiting while the channel is full. A closed channel drops the
// message and the run goes on.
std::expected<void, std::string> extract_zip_blocking(const std::filesystem::path& archive_path,
                                                      const std::filesystem::path& output_path,
                                                      core::BoundedChannel<ExtractProgress>& progress);

// The command: the same as extract_zip_with_progress.
std::expected<void, std::string> extract_zip(core::EventSink& events, const std::string& archive_path,
                                             const std::string& output_path);

}  // namespace orlek::game
