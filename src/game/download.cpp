#include "game/download.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/safe_path.hpp"
#include "core/sha256.hpp"
#include "core/staged_file.hpp"
#include "core/tasks.hpp"
#include "core/utf8_text.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t download_concurrency = 3;
constexpr int download_max_attempts = 3;
constexpr std::uint64_t size_overrun_slack = 1024;
constexpr std::size_t write_buffer_size = 8192;
constexpr int stall_warning_ticks = 10;
constexpr std::size_t error_text_chars = 200;
// An error response's body is read only this far; the message keeps its first 200 characters.
constexpr std::size_t error_body_cap = 4096;
constexpr const char* user_agent = "Orlek/1.1.2";

// What the file downloads and the reporter share. It outlives the command when the time limit
// abandons a run, because the downloads still in flight finish on their own threads.
struct RunState {
  RunState(std::uint64_t files, std::uint64_t bytes) : total_files(files), total_bytes(bytes) {}

  const std::uint64_t total_files;
  const std::uint64_t total_bytes;
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> bytes_done{0};
  std::atomic<bool> finished{false};
  std::stop_source abandon;

  std::mutex current_file_mutex;
  std::string current_file;

  std::mutex errors_mutex;
  std::vector<std::string> errors;

  std::mutex body_mutex;
  std::condition_variable body_ended;
  bool body_done = false;

  void set_current_file(const std::string& path) {
    std::lock_guard lock(current_file_mutex);
    current_file = path;
  }
  std::string current_file_copy() {
    std::lock_guard lock(current_file_mutex);
    return current_file;
  }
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

void report_download_progress(RunState& state, core::EventSink& events, const DownloadTiming& timing) {
  auto last_emission = std::chrono::steady_clock::now();
  std::uint64_t last_files = 0;
  std::uint64_t last_bytes = 0;
  int stall_count = 0;
  while (!state.finished.load()) {
    if (std::chrono::steady_clock::now() - last_emission < timing.report_interval) {
      std::this_thread::sleep_for(timing.report_poll);
      continue;
    }
    std::uint64_t files = state.files_done.load();
    std::uint64_t bytes = state.bytes_done.load();
    std::string current = state.current_file_copy();
    if (files == last_files && bytes == last_bytes) {
      if (++stall_count >= stall_warning_ticks) {
        core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
          return "🚨 Phát hiện download có thể bị stuck tại file: " + current + " (" + std::to_string(files) + "/" +
                 std::to_string(state.total_files) + ")";
        });
        stall_count = 0;
      }
    } else {
      stall_count = 0;
      last_files = files;
      last_bytes = bytes;
    }
    nlohmann::ordered_json payload;
    payload["percentage"] = progress_percentage(bytes, state.total_bytes, files, state.total_files);
    payload["files_done"] = files;
    payload["total_files"] = state.total_files;
    payload["bytes_done"] = bytes;
    payload["total_bytes"] = state.total_bytes;
    payload["current_file"] = current;
    events.emit("download-progress", payload);
    last_emission = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(timing.report_rest);
  }
}

class FileDownload {
 public:
  FileDownload(RunState& state, const core::HttpClient& client, const DownloadTiming& timing,
               const DownloadGameFilesArgs& args, const IntegrityFile& file)
      : state_(state), client_(client), timing_(timing), args_(args), file_(file) {}

  std::expected<void, std::string> run() {
    if (!core::is_safe_relative_path(file_.path)) return std::unexpected("Đường dẫn file không hợp lệ: " + file_.path);
    std::string base = args_.base_url;
    if (!base.empty() && base.back() == '/') base.pop_back();
    url_ = base + "/" + file_.path;
    target_ = fs::path(args_.install_path) / file_.path;

    fs::path parent = target_.parent_path();
    if (parent.empty()) return std::unexpected("Không thể xác định thư mục cha cho " + target_.string());
    std::error_code error;
    if (!fs::exists(parent, error)) {
      fs::create_directories(parent, error);
      if (error) return std::unexpected("Không thể tạo thư mục cho " + file_.path + ": " + core::os_error_text(error));
    }
    remove_old_target();

    for (int attempt = 1; attempt <= download_max_attempts; ++attempt) {
      if (attempt > 1) {
        core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
          return "Thử lại lần " + std::to_string(attempt) + " cho file: " + file_.path;
        });
      }
      auto outcome = attempt_once(attempt);
      if (outcome.done) return std::move(outcome.result);
      if (state_.abandon.stop_requested()) return std::unexpected(std::string(download_timeout_text));
    }
    return std::unexpected("Lỗi mạng sau " + std::to_string(download_max_attempts) + " lần thử khi tải " + url_);
  }

 private:
  struct Outcome {
    bool done;  // false: try again
    std::expected<void, std::string> result;
  };

  void remove_old_target() {
    std::error_code error;
    auto status = fs::symlink_status(target_, error);
    if (error || !fs::exists(status) || fs::is_directory(status)) return;
    if (!fs::remove(target_, error) && error) {
      core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
        return "Không thể xóa file cũ " + target_.string() + ": " + core::os_error_text(error);
      });
    }
  }

  std::chrono::milliseconds retry_pause(int attempt) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    auto jitter_range = static_cast<std::uint64_t>(std::max<std::int64_t>(1, timing_.retry_jitter.count()));
    return timing_.retry_unit * (1 << attempt) + std::chrono::milliseconds(random() % jitter_range);
  }

  Outcome attempt_once(int attempt) {
    std::optional<core::HttpResponseHead> head;
    bool success_status = false;
    std::string error_body;
    core::Sha256 digest;
    std::uint64_t received = 0;
    std::uint64_t chunks = 0;

    core::HttpHandlers handlers;
    handlers.on_head = [&](const core::HttpResponseHead& response) -> core::HandlerVerdict {
      head = response;
      success_status = response.status >= 200 && response.status <= 299;
      if (!success_status) return core::Flow::proceed;
      if (response.content_length && *response.content_length != file_.size) {
        core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
          return "Content-Length (" + std::to_string(*response.content_length) + ") không khớp với kích thước mong đợi (" +
                 std::to_string(file_.size) + ") cho file: " + file_.path;
        });
      }
      if (auto created = stage(); !created) return std::unexpected(created.error());
      return core::Flow::proceed;
    };
    handlers.on_chunk = [&](std::span<const std::byte> chunk) -> core::HandlerVerdict {
      if (!success_status) {
        std::size_t room = error_body_cap - error_body.size();
        error_body.append(reinterpret_cast<const char*>(chunk.data()), std::min(room, chunk.size()));
        return error_body.size() >= error_body_cap ? core::Flow::stop : core::Flow::proceed;
      }
      ++chunks;
      received += chunk.size();
      if (received > file_.size + size_overrun_slack) {
        staged_.reset();
        return std::unexpected("File " + file_.path + " vượt quá kích thước mong đợi: " + std::to_string(received) +
                               " > " + std::to_string(file_.size));
      }
      digest.update(chunk);
      if (auto written = staged_->write(chunk); !written) {
        return std::unexpected("Không thể ghi chunk cho " + file_.path + ": " + written.error());
      }
      state_.bytes_done.fetch_add(chunk.size());
      return core::Flow::proceed;
    };

    core::HttpRequest request;
    request.url = url_;
    request.stop = state_.abandon.get_token();
    auto sent = client_.send(request, handlers);

    if (!sent && !head) {
      const auto& error = sent.error();
      if (error.kind == core::HttpErrorKind::aborted) return {true, std::unexpected(error.message)};
      if (error.kind == core::HttpErrorKind::stopped) return {true, std::unexpected(std::string(download_timeout_text))};
      core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
        return "Lần thử " + std::to_string(attempt) + ": Lỗi kết nối khi tải " + file_.path + ": " + error.message;
      });
      if (attempt == download_max_attempts) {
        return {true, std::unexpected("Lỗi mạng sau " + std::to_string(download_max_attempts) + " lần thử khi tải " +
                                      url_ + ": " + error.message)};
      }
      core::sleep_for(retry_pause(attempt), state_.abandon.get_token());
      return {false, {}};
    }

    if (!success_status) {
      int status = head->status;
      // A body cut short by the connection still counts as read when nothing of it could be taken.
      std::string body_text = (!sent && sent.error().kind == core::HttpErrorKind::body && error_body.empty())
                                  ? std::string("Không thể đọc nội dung lỗi.")
                                  : first_characters(core::replace_invalid_utf8(error_body), error_text_chars);
      auto reason = core::canonical_reason(status);
      std::string text = "Lỗi HTTP " + core::status_line_text(status) + " khi tải file " + file_.path + ": " +
                         std::string(reason ? *reason : "Unknown Status") + ". Phản hồi từ máy chủ: '" + body_text +
                         "'";
      core::log::lazy(core::log::Level::warn, core::log::target_main,
                      [&] { return "Lần thử " + std::to_string(attempt) + ": " + text; });
      if ((status >= 400 && status <= 499) || attempt == download_max_attempts) return {true, std::unexpected(text)};
      return {false, {}};
    }

    // A success status: the file is fetched in this attempt or not at all.
    if (!sent) {
      const auto& error = sent.error();
      if (error.kind == core::HttpErrorKind::aborted) return {true, std::unexpected(error.message)};
      if (error.kind == core::HttpErrorKind::stopped) return {true, std::unexpected(std::string(download_timeout_text))};
      return {true, std::unexpected("Chunk " + std::to_string(chunks) + ": Lỗi khi đọc chunk từ " + file_.path + ": " +
                                    error.message)};
    }
    if (!staged_) {
      // The body was empty, so no chunk ever created the file.
      if (auto created = stage(); !created) return {true, std::unexpected(created.error())};
    }
    if (auto flushed = staged_->flush(); !flushed) {
      return {true, std::unexpected("Không thể flush writer cho " + file_.path + ": " + flushed.error())};
    }
    std::string actual = digest.finish_hex();
    if (!core::equals_ignoring_ascii_case(actual, file_.hash)) {
      return {true, std::unexpected("Hash không khớp cho file: " + file_.path + " (Expected: " + file_.hash +
                                    ", Got: " + actual + ")")};
    }
    if (received != file_.size) {
      return {true, std::unexpected("Kích thước file không khớp: " + file_.path + " (Expected: " +
                                    std::to_string(file_.size) + ", Got: " + std::to_string(received) + ")")};
    }
    // Only a file that passed both checks takes the target's name.
    if (auto placed = std::exchange(staged_, std::nullopt)->commit(); !placed) {
      return {true, std::unexpected("Không thể tạo file " + file_.path + ": " + placed.error())};
    }
    return {true, {}};
  }

  // The hidden file beside the target that this attempt's body streams into.
  std::expected<void, std::string> stage() {
    auto created = core::StagedFile::create(target_, write_buffer_size);
    if (!created) return std::unexpected("Không thể tạo file " + file_.path + ": " + created.error());
    staged_.emplace(std::move(*created));
    return {};
  }

  RunState& state_;
  const core::HttpClient& client_;
  const DownloadTiming& timing_;
  const DownloadGameFilesArgs& args_;
  const IntegrityFile& file_;
  std::string url_;
  fs::path target_;
  // The file being received; removed with it when an attempt fails in any way.
  std::optional<core::StagedFile> staged_;
};

// The run without its time limit: every file, three at a time, then the collected errors.
void download_game_file_set(const std::shared_ptr<RunState>& state, const core::HttpClient& client,
                            const DownloadTiming& timing, const DownloadGameFilesArgs& args) {
  core::run_bounded(args.files_to_download.size(), download_concurrency, [&](std::size_t index) {
    if (state->abandon.stop_requested()) return;  // the time limit gave up on the run
    const IntegrityFile& file = args.files_to_download[index];
    state->set_current_file(file.path);
    auto result = FileDownload(*state, client, timing, args, file).run();
    if (!result) {
      core::log::lazy(core::log::Level::error, core::log::target_main,
                      [&] { return "Lỗi tải file " + file.path + ": " + result.error(); });
      std::lock_guard lock(state->errors_mutex);
      state->errors.push_back("File '" + file.path + "': " + result.error());
    }
    state->files_done.fetch_add(1);
  });
}

}  // namespace

std::expected<void, std::string> download_game_files(const DownloadGameFilesArgs& args, core::EventSink& events,
                                                     const DownloadTiming& timing) {
  std::uint64_t total_bytes = 0;
  for (const auto& file : args.files_to_download) total_bytes += file.size;
  auto state = std::make_shared<RunState>(args.files_to_download.size(), total_bytes);

  core::HttpClientOptions options;
  options.connect_timeout = timing.connect_timeout;
  options.idle_connection_max_age = std::chrono::seconds(30);
  options.max_idle_connections = 2;
  options.user_agent = user_agent;
  auto client = core::HttpClient::create(options);
  if (!client) return std::unexpected("Không thể tạo HTTP client: " + client.error());

  std::jthread reporter([state, &events, &timing] { report_download_progress(*state, events, timing); });

  // The body runs on a thread of its own so that the time limit can abandon it where it stands. It owns
  // copies of everything it reads, because an abandoned body outlives this call.
  auto body_args = std::make_shared<const DownloadGameFilesArgs>(args);
  auto body_timing = std::make_shared<const DownloadTiming>(timing);
  bool started = core::spawn_task([state, client = *client, body_args, body_timing] {
    download_game_file_set(state, client, *body_timing, *body_args);
    std::lock_guard lock(state->body_mutex);
    state->body_done = true;
    state->body_ended.notify_all();
  });
  if (!started) {
    state->finished = true;
    return std::unexpected(std::string("Không thể khởi động tác vụ tải file"));
  }

  bool in_time;
  {
    std::unique_lock lock(state->body_mutex);
    in_time = state->body_ended.wait_for(lock, timing.time_limit, [&] { return state->body_done; });
  }
  state->finished = true;
  if (!in_time) {
    state->abandon.request_stop();
    reporter.join();
    core::log::error("Download bị timeout sau " + std::to_string(timing.time_limit.count() / 1000) + " giây");
    return std::unexpected(std::string(download_timeout_text));
  }
  reporter.join();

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
