#include "game/server_cache_download.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "game/cache_staging_file.hpp"
#include "game/extract.hpp"
#include "game/samp_cache_dir.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

constexpr std::uint64_t progress_byte_step = 1'048'576;

void log_warning(const std::string& message) {
  core::log::lazy(Level::warn, core::log::target_main, [&] { return message; });
}

void emit_message(core::EventSink& events, std::string_view name, std::string message) {
  events.emit(name, core::to_json(CacheMessagePayload{std::move(message)}));
}

// Decides when "cache-download-progress" goes out: at each new whole percent, when the announced size
// is reached, and at least every MiB; with an unknown size only every MiB.
class DownloadProgress {
 public:
  DownloadProgress(core::EventSink& events, std::uint64_t total) : events_(events), total_(total) {}

  void add(std::uint64_t bytes) {
    received_ += bytes;
    std::uint32_t percent = 0;
    bool due = received_ - received_at_last_event_ >= progress_byte_step;
    if (total_ > 0) {
      percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(received_ * 100 / total_, UINT32_MAX));
      due = due || percent > last_percent_ || received_ >= total_;
    }
    if (!due) return;
    events_.emit("cache-download-progress",
                 core::to_json(CacheDownloadProgressPayload{percent, received_, total_}));
    last_percent_ = percent;
    received_at_last_event_ = received_;
  }

 private:
  core::EventSink& events_;
  std::uint64_t total_;
  std::uint64_t received_ = 0;
  std::uint64_t received_at_last_event_ = 0;
  std::uint32_t last_percent_ = 0;
};

// The archive received whole into a staging file; none when the server has no archive.
std::expected<std::optional<CacheStagingFile>, std::string> receive_archive(const fs::path& folder,
                                                                            const std::string& cache_url,
                                                                            core::EventSink& events,
                                                                            const CacheDownloadTiming& timing) {
  auto client = core::HttpClient::create();
  if (!client) return std::unexpected("Lỗi tạo HTTP client: " + client.error());

  bool archive_missing = false;
  std::optional<CacheStagingFile> staging;
  std::optional<DownloadProgress> progress;
  core::HttpHandlers handlers{
      .on_head = [&](const core::HttpResponseHead& head) -> core::HandlerVerdict {
        if (head.status == 404) {
          archive_missing = true;
          return core::Flow::stop;
        }
        if (head.status < 200 || head.status > 299) {
          return std::unexpected("Server trả về lỗi khi download cache: " + core::status_line_text(head.status));
        }
        auto created = CacheStagingFile::create(folder);
        if (!created) return std::unexpected("Không thể tạo file cache tạm: " + created.error());
        staging.emplace(std::move(*created));
        progress.emplace(events, head.content_length.value_or(0));
        return core::Flow::proceed;
      },
      .on_chunk = [&](std::span<const std::byte> chunk) -> core::HandlerVerdict {
        if (auto written = staging->write(chunk); !written) {
          return std::unexpected("Không thể ghi file cache: " + written.error());
        }
        progress->add(chunk.size());
        return core::Flow::proceed;
      },
  };
  auto sent = client->send({.url = cache_url, .total_timeout = timing.request_timeout}, handlers);
  if (!sent) {
    const core::HttpError& error = sent.error();
    if (error.kind == core::HttpErrorKind::aborted) return std::unexpected(error.message);
    if (error.kind == core::HttpErrorKind::body) return std::unexpected("Lỗi download chunk: " + error.message);
    return std::unexpected("Không thể download cache: " + error.message);
  }
  if (archive_missing) return std::nullopt;
  if (auto finished = staging->finish(); !finished) {
    return std::unexpected("Không thể ghi file cache: " + finished.error());
  }
  return staging;
}

}  // namespace

std::expected<std::string, std::string> replace_cache_from_archive(const fs::path& folder,
                                                                   const std::string& cache_url,
                                                                   core::EventSink& events,
                                                                   const CacheDownloadTiming& timing,
                                                                   std::string_view recreate_failure_prefix) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected("Không thể tạo thư mục cache: " + core::os_error_text(error));

  auto archive = receive_archive(folder, cache_url, events, timing);
  if (!archive) return std::unexpected(std::move(archive.error()));
  if (!*archive) return std::string(no_server_cache_text);
  CacheStagingFile& staging = **archive;

  // The archive is here: only now does the old cache go.
  if (fs::exists(folder, error)) {
    fs::remove_all(folder, error);
    if (error) log_warning("Không thể xóa cache cũ: " + core::os_error_text(error));
  }
  error.clear();
  fs::create_directories(folder, error);
  if (error) return std::unexpected(std::string(recreate_failure_prefix) + core::os_error_text(error));

  emit_message(events, "cache-extract-start", "Đang giải nén cache.zip...");
  if (auto extracted = extract_zip_with_progress(events, staging.path(), folder); !extracted) {
    return std::unexpected("Lỗi giải nén cache: " + extracted.error());
  }
  emit_message(events, "cache-extract-complete", "Giải nén cache hoàn tất!");
  if (auto removed = staging.remove(); !removed) log_warning("Không thể xóa file cache.zip tạm: " + removed.error());
  emit_message(events, "cache-download-complete", "Cache đã được tải và giải nén thành công!");
  return "Cache đã được tải thành công tại: " + folder.string();
}

std::expected<std::string, std::string> download_server_cache_archive(const ServerCacheArgs& args,
                                                                      core::EventSink& events,
                                                                      const CacheDownloadTiming& timing,
                                                                      const platform::Environment& env) {
  auto folder = samp_cache_dir(args.server_ip, args.server_port, args.custom_cache_root, env);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (check_cache_folder_completeness(*folder, args.cache_url, timing.check)) {
    return "Cache đã tồn tại và hợp lệ tại: " + folder->string();
  }
  return replace_cache_from_archive(*folder, args.cache_url, events, timing, "Không thể tạo thư mục cache: ");
}

}  // namespace orlek::game
