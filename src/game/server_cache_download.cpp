#include "game/server_cache_download.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/overloaded.hpp"
#include "core/transfer.hpp"
#include "files/folder_tree.hpp"
#include "files/staged_file.hpp"
#include "files/staged_file_sink.hpp"
#include "files/staging.hpp"
#include "game/client_failure.hpp"
#include "game/extract.hpp"
#include "game/samp_cache_dir.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

constexpr std::uint64_t progress_byte_step = 1'048'576;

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

// The archive received whole into `archive` (which keeps it staged); false when the server has none.
std::expected<bool, std::string> receive_archive(files::StagedFileSink& archive, const std::string& cache_url,
                                                 core::EventSink& events, const core::HttpClientResult& client,
                                                 const CacheDownloadTiming& timing) {
  if (!client) return std::unexpected(std::string(cache_client_not_built_text) + client.error());

  std::optional<DownloadProgress> progress;
  core::StatusCheck status;
  // A server may send up to the cap, or up to the length it announces when that is smaller.
  core::SizeCap cap(timing.size_cap, core::SizeCap::Announced::lowers_limit);
  const core::TransferObserver observer{
      .on_head = [&](const core::HttpResponseHead& head) { progress.emplace(events, head.content_length.value_or(0)); },
      .on_chunk = [&](std::size_t length) { progress->add(length); },
  };
  auto received = core::download(
      *client,
      {.url = cache_url, .total_timeout = timing.request_timeout, .receive_buffer = core::large_body_receive_buffer},
      archive, {&status, &cap}, observer);
  if (received) return true;
  using Answer = std::expected<bool, std::string>;
  const core::TransferFailure& failure = received.error();
  const auto broken_off = [&]() -> Answer { return std::unexpected("Lỗi download chunk: " + core::describe(failure)); };
  return std::visit(
      core::Overloaded{
          [](const core::StatusRefused& refused) -> Answer {
            if (refused.status == 404) return false;
            return std::unexpected("Server trả về lỗi khi download cache: " + core::status_line_text(refused.status));
          },
          [](const core::SinkFailed& sink) -> Answer {
            if (sink.stage == core::SinkStage::open)
              return std::unexpected("Không thể tạo file cache tạm: " + sink.message);
            return std::unexpected("Không thể ghi file cache: " + sink.message);
          },
          [&](const core::TransportFailed& transport) -> Answer {
            if (transport.before_response())
              return std::unexpected("Không thể download cache: " + transport.error.message);
            return broken_off();
          },
          [&](const core::OneOf<core::BodyOverrun, core::DigestMismatch, core::SizeMismatch,
                                core::TransferStopped> auto&) { return broken_off(); },
      },
      failure);
}

// Why a cache folder that holds a mounted file system is not replaced: its removal would empty that disk.
std::string holds_mount_text(const fs::path& mount) {
  return "thư mục " + mount.string() +
         " là nơi gắn (mount) một hệ thống tệp khác; launcher không xóa nội dung của nó khi thay thế cache";
}

// Extracts the archive into a staging folder beside the cache folder and, when that succeeded, puts
// it in the cache folder's place.
std::expected<void, std::string> extract_in_place_of(const fs::path& folder, const fs::path& archive,
                                                     core::EventSink& events, std::string_view failure_prefix) {
  auto staged = files::create_staging_folder(folder);
  if (!staged) return std::unexpected(std::string(failure_prefix) + staged.error());
  const auto drop_staged = [&] { (void)files::remove_tree(staged->path); };
  emit_message(events, "cache-extract-start", "Đang giải nén cache.zip...");
  if (auto extracted = extract_zip_with_progress(events, archive, staged->path); !extracted) {
    drop_staged();
    return std::unexpected("Lỗi giải nén cache: " + extracted.error());
  }
  auto swapped = files::swap_in_folder(staged->path, folder);
  if (!swapped) {
    drop_staged();
    const files::FolderSwapFailure& failure = swapped.error();
    return std::unexpected(std::string(failure_prefix) +
                           (failure.mount ? holds_mount_text(*failure.mount) : failure.message));
  }
  if (swapped->old_folder_left) {
    core::log::line(Level::warn, core::log::target_main, "Không thể xóa cache cũ: ", *swapped->old_folder_left);
  }
  return {};
}

}  // namespace

std::expected<std::string, std::string> replace_cache_from_archive(const fs::path& folder, const std::string& cache_url,
                                                                   core::EventSink& events,
                                                                   const core::HttpClientResult& http,
                                                                   const CacheDownloadTiming& timing,
                                                                   std::string_view recreate_failure_prefix) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected("Không thể tạo thư mục cache: " + core::os_error_text(error));
  // Refused before the archive is fetched: the swap would refuse it only after the whole download.
  if (auto mount = files::find_mount_within(folder)) {
    return std::unexpected(std::string(recreate_failure_prefix) + holds_mount_text(*mount));
  }

  // Archives that killed runs left beside the folder, under a name of their own, go first.
  files::reclaim_staging_files_in(folder.parent_path());
  files::StagedFileSink archive(archive_destination(folder), files::StagedFileSink::OnSuccess::keep_staged);
  auto received = receive_archive(archive, cache_url, events, http, timing);
  if (!received) return std::unexpected(std::move(received.error()));
  if (!*received) return std::string(no_server_cache_text);
  files::StagedFile& staging = *archive.staged();

  if (auto replaced = extract_in_place_of(folder, staging.temporary_path(), events, recreate_failure_prefix);
      !replaced) {
    return std::unexpected(std::move(replaced.error()));
  }
  emit_message(events, "cache-extract-complete", "Giải nén cache hoàn tất!");
  if (auto removed = staging.discard(); !removed) {
    core::log::line(Level::warn, core::log::target_main, "Không thể xóa file cache.zip tạm: ", removed.error());
  }
  emit_message(events, "cache-download-complete", "Cache đã được tải và giải nén thành công!");
  return "Cache đã được tải thành công tại: " + folder.string();
}
std::expected<std::string, std::string> download_server_cache_archive(const ServerCacheArgs& args,
                                                                      core::EventSink& events,
                                                                      const core::HttpClientResult& http,
                                                                      const CacheDownloadTiming& timing,
                                                                      const platform::Environment& env) {
  auto folder = samp_cache_dir(args.server_ip, args.server_port, args.custom_cache_root, env);
  if (!folder) return std::unexpected(std::move(folder.error()));
  if (check_cache_folder_completeness(*folder, args.cache_url, http, timing.check)) {
    return "Cache đã tồn tại và hợp lệ tại: " + folder->string();
  }
  return replace_cache_from_archive(*folder, args.cache_url, events, http, timing, "Không thể tạo thư mục cache: ");
}

}  // namespace orlek::game
