#include "game/server_cache_download.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/staged_file.hpp"
#include "core/staging.hpp"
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

// Event payloads are built freely, so their keys stand in alphabetical order.
void emit_message(core::EventSink& events, std::string_view name, std::string message) {
  events.emit(name, nlohmann::json{{"message", std::move(message)}});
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
                 nlohmann::json{{"downloaded", received_}, {"percentage", percent}, {"total", total_}});
    last_percent_ = percent;
    received_at_last_event_ = received_;
  }

  [[nodiscard]] std::uint64_t received() const { return received_; }

 private:
  core::EventSink& events_;
  std::uint64_t total_;
  std::uint64_t received_ = 0;
  std::uint64_t received_at_last_event_ = 0;
  std::uint32_t last_percent_ = 0;
};

// The archive's staging file lies beside the cache folder, never inside it: the folder's file count
// does not see it, and replacing the folder does not touch it.
fs::path archive_destination(const fs::path& folder) {
  return folder.parent_path() / (folder.filename().string() + ".cache.zip");
}

// The archive received whole into a staging file; none when the server has no archive.
std::expected<std::optional<core::StagedFile>, std::string> receive_archive(const fs::path& folder,
                                                                            const std::string& cache_url,
                                                                            core::EventSink& events,
                                                                            const CacheDownloadTiming& timing) {
  auto client = core::HttpClient::create();
  if (!client) return std::unexpected("Lỗi tạo HTTP client: " + client.error());

  bool archive_missing = false;
  std::optional<core::StagedFile> staging;
  std::optional<DownloadProgress> progress;
  std::uint64_t cap = 0;
  core::HttpHandlers handlers{
      .on_head = [&](const core::HttpResponseHead& head) -> core::HandlerVerdict {
        if (head.status == 404) {
          archive_missing = true;
          return core::Flow::stop;
        }
        if (head.status < 200 || head.status > 299) {
          return std::unexpected("Server trả về lỗi khi download cache: " + core::status_line_text(head.status));
        }
        auto created = core::StagedFile::create(archive_destination(folder));
        if (!created) return std::unexpected("Không thể tạo file cache tạm: " + created.error());
        staging.emplace(std::move(*created));
        progress.emplace(events, head.content_length.value_or(0));
        cap = head.content_length.value_or(timing.size_cap);
        return core::Flow::proceed;
      },
      .on_chunk = [&](std::span<const std::byte> chunk) -> core::HandlerVerdict {
        if (chunk.size() > cap - progress->received()) {
          return std::unexpected("Lỗi download chunk: response body exceeds " + std::to_string(cap) + " bytes");
        }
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
  if (auto flushed = staging->flush(); !flushed) {
    return std::unexpected("Không thể ghi file cache: " + flushed.error());
  }
  return staging;
}

// Extracts the archive into a staging folder beside the cache folder and, when that succeeded, puts
// it in the cache folder's place.
std::expected<void, std::string> extract_in_place_of(const fs::path& folder, const fs::path& archive,
                                                     core::EventSink& events, std::string_view failure_prefix) {
  auto staged = core::create_staging_folder(folder);
  if (!staged) return std::unexpected(std::string(failure_prefix) + staged.error());
  const auto drop_staged = [&] {
    std::error_code ignored;
    fs::remove_all(staged->path, ignored);
  };
  emit_message(events, "cache-extract-start", "Đang giải nén cache.zip...");
  if (auto extracted = extract_zip_with_progress(events, archive, staged->path); !extracted) {
    drop_staged();
    return std::unexpected("Lỗi giải nén cache: " + extracted.error());
  }
  auto swapped = core::swap_in_folder(staged->path, folder);
  if (!swapped) {
    drop_staged();
    return std::unexpected(std::string(failure_prefix) + swapped.error());
  }
  if (swapped->old_folder_left) log_warning("Không thể xóa cache cũ: " + *swapped->old_folder_left);
  return {};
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
  core::StagedFile& staging = **archive;

  if (auto replaced = extract_in_place_of(folder, staging.temporary_path(), events, recreate_failure_prefix);
      !replaced) {
    return std::unexpected(std::move(replaced.error()));
  }
  emit_message(events, "cache-extract-complete", "Giải nén cache hoàn tất!");
  if (auto removed = staging.discard(); !removed) log_warning("Không thể xóa file cache.zip tạm: " + removed.error());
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
