#include "game/download.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/overloaded.hpp"
#include "core/safe_path.hpp"
#include "core/tasks.hpp"
#include "core/transfer.hpp"
#include "core/transfer_job.hpp"
#include "core/utf8_text.hpp"
#include "files/beneath.hpp"
#include "files/staged_file_sink.hpp"
#include "files/staging.hpp"
#include "game/client_failure.hpp"

namespace orlek::game {
namespace {

constexpr std::size_t download_concurrency = 3;
constexpr int download_max_attempts = 3;
constexpr std::uint64_t size_overrun_slack = 1024;
constexpr int stall_warning_ticks = 10;
constexpr std::size_t error_text_chars = 200;
// An error response's body is read only this far; the message keeps its first 200 characters.
constexpr std::size_t error_body_cap = 4096;
constexpr const char* user_agent = "Orlek/1.1.2";
// A file of this size or more, up to the size whose digest the writing already computes on a thread of
// its own (files::read_behind_threshold), is checked behind: the first half of its digest is computed
// as it arrives, and the rest, once it is received whole, on a thread of the run's check queue, from
// the staged file read back, while its worker fetches the next file. Hashed inline, such files keep a
// worker as busy with the digest as with the receiving; hashed wholly behind, they would cost the
// reading back of every byte. A smaller file costs less to hash where it was received than to hand over.
constexpr std::uint64_t checked_behind_from = 1024 * 1024;
// The check queue reads a received file back in blocks of this size.
constexpr std::size_t check_read_block = 1024 * 1024;

// The part of a digest computed as the body arrives: the running digest of its first `bytes` bytes.
class DigestOfFirstBytes final : public core::TransferCheck {
 public:
  explicit DigestOfFirstBytes(std::uint64_t bytes) : bytes_(bytes) {}

  std::optional<core::TransferFailure> on_chunk(std::span<const std::byte> chunk) override {
    if (hashed_ < bytes_) {
      const auto taken = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bytes_ - hashed_));
      running_.update(chunk.first(taken));
      hashed_ += taken;
    }
    return std::nullopt;
  }

  [[nodiscard]] std::uint64_t hashed() const { return hashed_; }
  core::Sha256 take_running() { return std::move(running_); }

 private:
  std::uint64_t bytes_;
  std::uint64_t hashed_ = 0;
  core::Sha256 running_;
};

// A file received for a check behind: still staged, with the digest of its first bytes.
struct UncheckedFile {
  files::StagedFile staged;
  core::Sha256 running;
  std::uint64_t hashed = 0;
};

// Hands the bytes read back to a running digest, counting them.
class DigestReader final : public core::WrittenBytesReader {
 public:
  explicit DigestReader(core::Sha256& running) : running_(running) {}
  void read(std::span<const std::byte> bytes) override {
    running_.update(bytes);
    bytes_ += bytes.size();
  }
  [[nodiscard]] std::uint64_t bytes() const { return bytes_; }

 private:
  core::Sha256& running_;
  std::uint64_t bytes_ = 0;
};

// What the file downloads share besides the job's counters. It outlives the command when the time
// limit abandons a run, because the downloads still in flight finish on their own threads.
struct RunState {
  RunState(std::uint64_t files, std::uint64_t bytes) : progress(std::make_shared<core::JobProgress>(files, bytes)) {}

  std::shared_ptr<core::JobProgress> progress;
  std::mutex errors_mutex;
  std::vector<std::string> errors;
};

// First `count` Unicode characters of a text; bytes that are not UTF-8 count one each.
std::string first_characters(const std::string& text, std::size_t count) {
  std::size_t index = 0;
  for (std::size_t taken = 0; taken < count && index < text.size(); ++taken) {
    auto lead = static_cast<unsigned char>(text[index]);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    index = std::min(text.size(), index + length);
  }
  return text.substr(0, index);
}

std::uint32_t progress_percentage(std::uint64_t bytes_done, std::uint64_t total_bytes, std::uint64_t files_done,
                                  std::uint64_t total_files) {
  if (total_bytes > 0) {
    double percent = std::round(static_cast<double>(bytes_done) / static_cast<double>(total_bytes) * 100.0);
    return static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
  }
  return files_done == total_files ? 100 : 0;
}

// The reporter's side of a run: one "download-progress" per reading, and the stall warning after ten
// readings without change.
class ProgressReport {
 public:
  explicit ProgressReport(core::EventSink& events) : events_(events) {}

  void operator()(const core::JobReading& reading) {
    if (reading.items_done == last_files_ && reading.bytes_done == last_bytes_) {
      if (++stall_count_ >= stall_warning_ticks) {
        core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
          return "🚨 Phát hiện download có thể bị stuck tại file: " + reading.current_item + " (" +
                 std::to_string(reading.items_done) + "/" + std::to_string(reading.total_items) + ")";
        });
        stall_count_ = 0;
      }
    } else {
      stall_count_ = 0;
      last_files_ = reading.items_done;
      last_bytes_ = reading.bytes_done;
    }
    nlohmann::ordered_json payload;
    payload["percentage"] =
        progress_percentage(reading.bytes_done, reading.total_bytes, reading.items_done, reading.total_items);
    payload["files_done"] = reading.items_done;
    payload["total_files"] = reading.total_items;
    payload["bytes_done"] = reading.bytes_done;
    payload["total_bytes"] = reading.total_bytes;
    payload["current_file"] = reading.current_item;
    events_.emit("download-progress", payload);
  }

 private:
  core::EventSink& events_;
  std::uint64_t last_files_ = 0;
  std::uint64_t last_bytes_ = 0;
  int stall_count_ = 0;
};

std::string digest_mismatch_text(const IntegrityFile& file, const std::string& actual) {
  return "Hash không khớp cho file: " + file.path + " (Expected: " + file.hash + ", Got: " + actual + ")";
}

std::string size_mismatch_text(const IntegrityFile& file, std::uint64_t received) {
  return "Kích thước file không khớp: " + file.path + " (Expected: " + std::to_string(file.size) +
         ", Got: " + std::to_string(received) + ")";
}

std::string create_failure_text(const IntegrityFile& file, const std::string& message) {
  return "Không thể tạo file " + file.path + ": " + message;
}

// A folder on the way that is a symbolic link (a sub-folder the user moved to another disk, say) is
// never written through; the text says so, so the user knows why the file can be checked but not fetched.
std::string folder_failure_text(const files::BeneathFailure& failure) {
  const std::string system_text = core::os_error_text(failure.error);
  if (!failure.through_link) return system_text;
  return "một thư mục trên đường dẫn là liên kết tượng trưng (symbolic link), launcher không ghi xuyên qua "
         "liên kết (" +
         system_text + ")";
}

// The relative path joined to the folder as std::filesystem::path joins them, as text: a file's path is
// only read, so it is not taken apart into components (which costs more than the rest of a small
// file's bookkeeping).
std::string joined_path(const std::string& folder, const std::string& relative) {
  if (folder.empty()) return relative;
  if (folder.back() == '/') return folder + relative;
  return folder + "/" + relative;
}

class FileDownload {
 public:
  FileDownload(core::JobProgress& progress, const core::HttpClient& client, files::Disk& disk,
               const DownloadTiming& timing, const DownloadGameFilesArgs& args, const IntegrityFile& file)
      : progress_(progress), client_(client), disk_(disk), timing_(timing), args_(args), file_(file) {}

  std::expected<void, std::string> run() {
    if (!core::is_safe_relative_path(file_.path)) return std::unexpected("Đường dẫn file không hợp lệ: " + file_.path);
    std::string base = args_.base_url;
    if (!base.empty() && base.back() == '/') base.pop_back();
    url_ = base + "/" + file_.path;
    target_ = joined_path(args_.install_path, file_.path);
    // The folder as parent_path() names it: the text before the last "/", or "/" itself.
    const auto last_slash = target_.rfind('/');
    target_folder_ =
        last_slash == std::string::npos ? std::string() : target_.substr(0, std::max<std::size_t>(last_slash, 1));

    if (target_folder_.empty()) return std::unexpected("Không thể xác định thư mục cha cho " + target_);
    // The path comes from the document: its folders are made, and its old file removed, below the game
    // folder without following a link planted in it, and the new file is staged the same way.
    auto folder = files::open_parent_beneath(args_.install_path, file_.path, true);
    if (!folder) {
      return std::unexpected("Không thể tạo thư mục cho " + file_.path + ": " + folder_failure_text(folder.error()));
    }
    remove_old_target(*folder);
    opened_folder_ = std::move(*folder);

    for (int attempt = 1; attempt <= download_max_attempts; ++attempt) {
      if (attempt > 1) {
        core::log::lazy(core::log::Level::warn, core::log::target_main,
                        [&] { return "Thử lại lần " + std::to_string(attempt) + " cho file: " + file_.path; });
      }
      auto outcome = attempt_once(attempt);
      if (outcome.done) return std::move(outcome.result);
      if (progress_.abandoned()) return std::unexpected(std::string(download_timeout_text));
    }
    return std::unexpected("Lỗi mạng sau " + std::to_string(download_max_attempts) + " lần thử khi tải " + url_);
  }

  // After a successful run() of a file received for a check behind (checked_behind_from): the file,
  // still staged, whose digest is yet to be checked before it may take its target's place.
  std::optional<UncheckedFile> take_unchecked() { return std::exchange(unchecked_, std::nullopt); }

 private:
  struct Outcome {
    bool done;  // false: try again
    std::expected<void, std::string> result;
  };

  static Outcome done(std::expected<void, std::string> result) { return {true, std::move(result)}; }
  static Outcome failed(std::string text) { return {true, std::unexpected(std::move(text))}; }

  // The file's folder, as run() left it open or reached again (for an attempt after the first); false
  // when it cannot be reached.
  bool reach_folder() {
    if (opened_folder_) return true;
    auto folder = files::open_parent_beneath(args_.install_path, file_.path, true);
    if (!folder) return false;
    opened_folder_ = std::move(*folder);
    return true;
  }

  // The file is staged in its folder as run() reached it; an attempt after the first reaches it again,
  // or has the sink try (and fail with the system's text). A file checked behind stays staged after
  // its transfer (keep_staged), which only a folder already open is given.
  files::StagedFileSink staging_sink(files::StagedFileSink::OnSuccess on_success) {
    if (!reach_folder())
      return files::StagedFileSink(files::StagedFileSink::BeneathRoot{args_.install_path, file_.path}, disk_);
    files::EntryBeneath entry = std::move(*opened_folder_);
    opened_folder_.reset();
    return files::StagedFileSink(
        files::StagedFileSink::InFolder{std::move(entry.folder), target_folder_, std::move(entry.name)}, disk_,
        on_success);
  }

  // A file or link at the target goes; nothing there, or a folder, is left as it is.
  void remove_old_target(const files::EntryBeneath& target) {
    const std::error_code removed = disk_.remove_file_at(target.folder.get(), target.name);
    if (!removed || removed.value() == ENOENT || removed.value() == EISDIR) return;
    core::log::line(core::log::Level::warn, core::log::target_main, "Không thể xóa file cũ ", target_, ": ",
                    core::os_error_text(removed));
  }

  std::chrono::milliseconds retry_pause(int attempt) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    auto jitter_range = static_cast<std::uint64_t>(std::max<std::int64_t>(1, timing_.retry_jitter.count()));
    return timing_.retry_unit * (1 << attempt) + std::chrono::milliseconds(random() % jitter_range);
  }

  // The body streams into a hidden file beside the target, which takes the target's name only once
  // its digest and size passed.
  Outcome attempt_once(int attempt) {
    // The digest is checked behind only for a file staged in the folder reached beneath the game
    // folder: a file that no check follows is never committed.
    const bool check_behind =
        file_.size >= checked_behind_from && file_.size <= files::read_behind_threshold && reach_folder();
    auto status = core::StatusCheck::keeping_body(error_body_cap);
    core::SizeCap cap(file_.size + size_overrun_slack);
    core::Sha256Check digest(file_.hash);
    std::optional<DigestOfFirstBytes> first_half;
    if (check_behind) first_half.emplace(file_.size / 2);
    core::ExpectedSize size(file_.size);
    files::StagedFileSink file = staging_sink(check_behind ? files::StagedFileSink::OnSuccess::keep_staged
                                                           : files::StagedFileSink::OnSuccess::replace_target);
    const core::TransferObserver observer{
        .on_head =
            [&](const core::HttpResponseHead& head) {
              if (head.content_length && *head.content_length != file_.size) {
                core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
                  return "Content-Length (" + std::to_string(*head.content_length) +
                         ") không khớp với kích thước mong đợi (" + std::to_string(file_.size) +
                         ") cho file: " + file_.path;
                });
              }
            },
        .on_chunk = [&](std::size_t length) { progress_.add_bytes(length); },
    };
    const core::HttpRequest request{.url = url_,
                                    .connect_timeout = timing_.connect_timeout,
                                    .user_agent = user_agent,
                                    .receive_buffer = core::large_body_receive_buffer,
                                    // Each worker keeps its connection from one file to the next.
                                    .pool = core::ConnectionPool::this_thread,
                                    .stop = progress_.stop_token()};
    // Behind, the final size is checked after the digest, as it is here.
    auto received = check_behind ? core::download(client_, request, file, {&status, &cap, &*first_half}, observer)
                                 : core::download(client_, request, file, {&status, &cap, &digest, &size}, observer);
    if (received) {
      if (check_behind) {
        if (auto staged = file.take_staged())
          unchecked_.emplace(UncheckedFile{std::move(*staged), first_half->take_running(), first_half->hashed()});
      }
      return done({});
    }

    return std::visit(core::Overloaded{
                          [&](const core::TransferStopped&) { return failed(download_timeout_text); },
                          [&](const core::TransportFailed& transport) {
                            if (transport.before_response()) return connection_failed(attempt, transport.error.message);
                            return failed("Chunk " + std::to_string(transport.chunks_received) +
                                          ": Lỗi khi đọc chunk từ " + file_.path + ": " + transport.error.message);
                          },
                          [&](const core::StatusRefused& refused) { return refused_status(attempt, refused); },
                          [&](const core::BodyOverrun& overrun) {
                            return failed("File " + file_.path + " vượt quá kích thước mong đợi: " +
                                          std::to_string(overrun.received) + " > " + std::to_string(file_.size));
                          },
                          [&](const core::DigestMismatch& digest_mismatch) {
                            return failed(digest_mismatch_text(file_, digest_mismatch.actual));
                          },
                          [&](const core::SizeMismatch& size_mismatch) {
                            return failed(size_mismatch_text(file_, size_mismatch.received));
                          },
                          [&](const core::SinkFailed& sink) { return sink_failed(sink); },
                      },
                      received.error());
  }

  Outcome sink_failed(const core::SinkFailed& sink) const {
    switch (sink.stage) {
      case core::SinkStage::write:
        return failed("Không thể ghi chunk cho " + file_.path + ": " + sink.message);
      case core::SinkStage::finish:
        return failed("Không thể flush writer cho " + file_.path + ": " + sink.message);
      case core::SinkStage::open:
      case core::SinkStage::commit:
        break;
    }
    return failed(create_failure_text(file_, sink.message));
  }

  // No response arrived: tried again after a pause, up to the last attempt.
  Outcome connection_failed(int attempt, const std::string& message) {
    core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
      return "Lần thử " + std::to_string(attempt) + ": Lỗi kết nối khi tải " + file_.path + ": " + message;
    });
    if (attempt == download_max_attempts) {
      return failed("Lỗi mạng sau " + std::to_string(download_max_attempts) + " lần thử khi tải " + url_ + ": " +
                    message);
    }
    core::sleep_for(retry_pause(attempt), progress_.stop_token());
    return {false, {}};
  }

  // A status outside 200 … 299: a client error or the last attempt fails the file, any other status is
  // tried again at once.
  Outcome refused_status(int attempt, const core::StatusRefused& refused) {
    const int status = refused.status;
    const std::string body_text =
        refused.body_unreadable ? std::string("Không thể đọc nội dung lỗi.")
                                : first_characters(core::replace_invalid_utf8(refused.body_start), error_text_chars);
    const auto reason = core::canonical_reason(status);
    std::string text = "Lỗi HTTP " + core::status_line_text(status) + " khi tải file " + file_.path + ": " +
                       std::string(reason ? *reason : "Unknown Status") + ". Phản hồi từ máy chủ: '" + body_text + "'";
    core::log::lazy(core::log::Level::warn, core::log::target_main,
                    [&] { return "Lần thử " + std::to_string(attempt) + ": " + text; });
    if ((status >= 400 && status <= 499) || attempt == download_max_attempts) return failed(std::move(text));
    return {false, {}};
  }

  core::JobProgress& progress_;
  const core::HttpClient& client_;
  files::Disk& disk_;
  const DownloadTiming& timing_;
  const DownloadGameFilesArgs& args_;
  const IntegrityFile& file_;
  std::string url_;
  // The target and its folder as text, for the staged file's messages and the log.
  std::string target_;
  std::string target_folder_;
  std::optional<files::EntryBeneath> opened_folder_;
  std::optional<UncheckedFile> unchecked_;
};

// The check of a file received for a check behind, on a thread of the run's check queue: its digest,
// read back from the staged file, and then its commit, which puts it in its target's place.
std::expected<void, std::string> check_and_commit(UncheckedFile& unchecked, const IntegrityFile& file) {
  thread_local const auto block = std::make_unique_for_overwrite<std::byte[]>(check_read_block);
  DigestReader rest(unchecked.running);
  if (auto read = unchecked.staged.read_back(rest, unchecked.hashed, {block.get(), check_read_block}); !read)
    return std::unexpected("Không thể đọc lại file " + file.path + ": " + read.error());
  const std::string digest = unchecked.running.finish_hex();
  if (!core::equals_ignoring_ascii_case(digest, file.hash)) return std::unexpected(digest_mismatch_text(file, digest));
  if (const std::uint64_t received = unchecked.hashed + rest.bytes(); received != file.size)
    return std::unexpected(size_mismatch_text(file, received));
  if (auto committed = unchecked.staged.commit(files::StagedFile::Durability::left_to_the_system); !committed)
    return std::unexpected(create_failure_text(file, committed.error()));
  return {};
}

void record_failure(RunState& state, const IntegrityFile& file, const std::string& text) {
  core::log::lazy(core::log::Level::error, core::log::target_main,
                  [&] { return "Lỗi tải file " + file.path + ": " + text; });
  std::lock_guard lock(state.errors_mutex);
  state.errors.push_back("File '" + file.path + "': " + text);
}

}  // namespace

std::expected<void, std::string> download_game_files(const DownloadGameFilesArgs& args, core::EventSink& events,
                                                     const core::HttpClientResult& http, const DownloadTiming& timing,
                                                     files::Disk& disk) {
  std::uint64_t total_bytes = 0;
  for (const auto& file : args.files_to_download) total_bytes += file.size;
  auto state = std::make_shared<RunState>(args.files_to_download.size(), total_bytes);

  if (!http) return std::unexpected(std::string(client_not_built_text) + http.error());

  // Staging files that killed runs left in the folders written to, or that a writer gave up, go first:
  // nothing else takes them over, and they may hold hundreds of megabytes each.
  std::vector<std::string> paths;
  paths.reserve(args.files_to_download.size());
  for (const auto& file : args.files_to_download) paths.push_back(file.path);
  files::reclaim_staging_files_beside(args.install_path, paths);

  // The work owns copies of everything it reads, because an abandoned run outlives this call.
  auto body_args = std::make_shared<const DownloadGameFilesArgs>(args);
  auto body_timing = std::make_shared<const DownloadTiming>(timing);
  // Files checked behind are checked on these threads, as many as the downloads, with as many more
  // waiting: a worker whose checks fall behind waits before it fetches further.
  auto checks = std::make_shared<core::WorkQueue>(download_concurrency, download_concurrency);
  auto work = [state, checks, client = *http, &disk, body_args, body_timing](std::size_t index) {
    const IntegrityFile& file = body_args->files_to_download[index];
    core::JobProgress& progress = *state->progress;
    progress.set_current_item(file.path);
    FileDownload download(progress, client, disk, *body_timing, *body_args, file);
    auto result = download.run();
    if (result) {
      if (auto unchecked = download.take_unchecked()) {
        checks->post([state, body_args, index, unchecked = std::move(*unchecked)]() mutable {
          const IntegrityFile& checked_file = body_args->files_to_download[index];
          if (!state->progress->abandoned()) {
            if (auto checked = check_and_commit(unchecked, checked_file); !checked)
              record_failure(*state, checked_file, checked.error());
          }
          state->progress->item_done();
        });
        return;
      }
    } else {
      record_failure(*state, file, result.error());
    }
    progress.item_done();
  };
  const core::TransferJobSettings settings{
      .concurrency = download_concurrency,
      .time_limit = timing.time_limit,
      .cadence = {.interval = timing.report_interval, .poll = timing.report_poll, .rest = timing.report_rest},
  };
  switch (core::run_transfer_job(state->progress, args.files_to_download.size(), std::move(work), settings,
                                 ProgressReport(events))) {
    case core::JobEnd::completed:
      checks->wait_until_idle();
      break;
    case core::JobEnd::not_started:
      return std::unexpected(std::string("Không thể khởi động tác vụ tải file"));
    case core::JobEnd::timed_out:
      core::log::error("Download bị timeout sau " + std::to_string(timing.time_limit.count() / 1000) + " giây");
      return std::unexpected(std::string(download_timeout_text));
  }

  std::vector<std::string> errors;
  {
    std::lock_guard lock(state->errors_mutex);
    errors = state->errors;
  }
  if (errors.empty()) {
    events.emit("download-finished", nlohmann::ordered_json{{"error", nullptr}});
    return {};
  }
  std::string joined;
  for (const auto& error : errors) {
    if (!joined.empty()) joined += '\n';
    joined += error;
  }
  events.emit("download-finished", nlohmann::ordered_json{{"error", joined}});
  return std::unexpected(joined);
}

}  // namespace orlek::game
