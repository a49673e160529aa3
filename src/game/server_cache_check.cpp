#include "game/server_cache_check.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <system_error>
#include <vector>

#include "core/http.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "game/client_failure.hpp"
#include "game/samp_cache_dir.hpp"
#include "game/zip_reader.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

// The end record sits in the archive's last bytes; this much is asked for.
constexpr std::uint64_t end_range_length = 1024;
// Of the range answer only this tail is kept, so a server that sends more than it was asked for cannot
// fill the memory; the scan runs from the end, so the record is still found.
constexpr std::size_t kept_tail_length = 4096;
// The entry count's offset in the record, and the bytes the record must have for it.
constexpr std::size_t entry_count_offset = 10;
constexpr std::size_t entry_count_end = 12;
constexpr std::uint64_t estimate_bytes_per_entry = 50'000;
constexpr std::uint64_t estimate_minimum = 10;

// Why the server's entry count is unknown. `archive_missing` is set only for an HTTP 404, the server's
// way of saying that it has no archive.
struct RemoteCountFailure {
  std::string text;
  bool archive_missing = false;
};

using RemoteCount = std::expected<std::uint64_t, RemoteCountFailure>;

RemoteCount fail(std::string text, bool archive_missing = false) {
  return std::unexpected(RemoteCountFailure{std::move(text), archive_missing});
}

// The last `capacity` bytes of a stream.
class Tail {
 public:
  explicit Tail(std::size_t capacity) : capacity_(capacity) {}

  void append(std::span<const std::byte> chunk) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(chunk.data());
    data_.insert(data_.end(), bytes, bytes + chunk.size());
    // Trimmed only once it has doubled, so that each byte is moved a bounded number of times.
    if (data_.size() > 2 * capacity_) trim();
  }

  std::span<const unsigned char> bytes() {
    trim();
    return data_;
  }

 private:
  void trim() {
    if (data_.size() > capacity_) data_.erase(data_.begin(), data_.end() - static_cast<std::ptrdiff_t>(capacity_));
  }

  std::size_t capacity_;
  std::vector<unsigned char> data_;
};

// The entry count of the end-of-central-directory record, found from the end: the first signature met
// decides.
RemoteCount entry_count_from_tail(std::span<const unsigned char> tail) {
  auto start = find_end_record_signature(tail, 4);
  if (!start || tail.size() - *start < entry_count_end) return fail("Không thể đọc cấu trúc ZIP");
  return static_cast<std::uint64_t>(tail[*start + entry_count_offset]) |
         static_cast<std::uint64_t>(tail[*start + entry_count_offset + 1]) << 8;
}

RemoteCount remote_entry_count(const std::string& cache_url, const core::HttpClientResult& client,
                               const CacheCheckTiming& timing) {
  if (!client) return fail(std::string(cache_client_not_built_text) + client.error());

  auto head =
      client->send({.url = cache_url, .method = core::HttpMethod::head, .total_timeout = timing.request_timeout}, {});
  if (!head) return fail("Không thể lấy thông tin cache: " + head.error().message);
  if (!core::is_success_status(head->status)) {
    return fail("Server trả về lỗi: " + core::status_line_text(head->status), head->status == 404);
  }
  const std::uint64_t size = head->content_length.value_or(0);
  if (size == 0) return fail("Không thể lấy kích thước file cache");

  const std::uint64_t start = size < end_range_length ? 0 : size - end_range_length;
  const std::string range = "bytes=" + std::to_string(start) + "-" + std::to_string(size - 1);
  bool ranges_unsupported = false;
  Tail tail(kept_tail_length);
  core::HttpHandlers handlers{
      .on_head = [&](const core::HttpResponseHead& response) -> core::HandlerVerdict {
        ranges_unsupported =
            response.status == 416 || (response.status == 200 && !response.header("content-range").has_value());
        // Neither a whole archive nor an error page is worth reading.
        if (ranges_unsupported || !core::is_success_status(response.status)) return core::Flow::stop;
        return core::Flow::proceed;
      },
      .on_chunk = [&](std::span<const std::byte> chunk) -> core::HandlerVerdict {
        tail.append(chunk);
        return core::Flow::proceed;
      },
  };
  auto answer = client->send({.url = cache_url, .headers = {{"Range", range}}, .total_timeout = timing.request_timeout},
                             handlers);
  if (!answer) {
    if (answer.error().kind == core::HttpErrorKind::body) {
      return fail("Không thể đọc dữ liệu ZIP: " + answer.error().message);
    }
    return fail("Không thể tải thông tin ZIP: " + answer.error().message);
  }
  if (ranges_unsupported) {
    core::log::line(Level::warn, core::log::target_main,
                    "Server không hỗ trợ Range requests, sử dụng heuristic fallback");
    return cache_estimate_rule(size);
  }
  if (!core::is_success_status(answer->status)) {
    return fail("Server trả về lỗi khi tải range: " + core::status_line_text(answer->status), answer->status == 404);
  }
  return entry_count_from_tail(tail.bytes());
}

}  // namespace

std::uint64_t count_cache_files(const fs::path& folder) {
  std::uint64_t count = 0;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    fs::path current = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    fs::directory_iterator entries(current, error);
    if (error) {
      // The top folder missing is an empty cache, not a fault.
      if (current != folder || error != std::errc::no_such_file_or_directory) {
        core::log::line(Level::warn, core::log::target_main,
                        "Lỗi khi đọc entry trong cache: ", core::os_error_text(error));
      }
      continue;
    }
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
      if (error) break;
      std::error_code status_error;
      const auto status = entries->symlink_status(status_error);
      if (status_error) {
        core::log::line(Level::warn, core::log::target_main,
                        "Lỗi khi đọc entry trong cache: ", core::os_error_text(status_error));
        continue;
      }
      if (fs::is_regular_file(status)) {
        ++count;
      } else if (fs::is_directory(status)) {
        pending.push_back(entries->path());
      }
    }
    if (error)
      core::log::line(Level::warn, core::log::target_main,
                      "Lỗi khi đọc entry trong cache: ", core::os_error_text(error));
  }
  return count;
}

std::uint64_t cache_estimate_rule(std::uint64_t archive_size) {
  return std::max(archive_size / estimate_bytes_per_entry, estimate_minimum);
}

bool check_cache_folder_completeness(const fs::path& folder, const std::string& cache_url,
                                     const core::HttpClientResult& http, const CacheCheckTiming& timing) {
  std::error_code error;
  if (!fs::exists(folder, error)) return false;
  const std::uint64_t local_count = count_cache_files(folder);
  if (local_count == 0) {
    core::log::info("📁 Thư mục cache rỗng, cần tải lại");
    return false;
  }

  auto remote_count = remote_entry_count(cache_url, http, timing);
  if (remote_count) return *remote_count >= 1 && local_count >= *remote_count;
  core::log::line(Level::warn, core::log::target_main,
                  "Không thể lấy thông tin cache từ server: ", remote_count.error().text);
  if (remote_count.error().archive_missing) return true;
  return local_count >= cache_fallback_min_files;
}

std::expected<bool, std::string> check_cache_completeness(const ServerCacheArgs& args,
                                                          const core::HttpClientResult& http,
                                                          const CacheCheckTiming& timing,
                                                          const platform::Environment& env) {
  auto folder = samp_cache_dir(args.server_ip, args.server_port, args.custom_cache_root, env);
  if (!folder) return std::unexpected(std::move(folder.error()));
  return check_cache_folder_completeness(*folder, args.cache_url, http, timing);
}

}  // namespace orlek::game
