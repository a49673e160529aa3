/*
 * Decides how one server's cache folder is brought up to date and carries out the file-by-file
 * way. The entry point resolves and creates the folder, counts its files, and then hands over to
 * the archive download, only judges completeness, or goes on to the integrity document. In that
 * last case the document is fetched and parsed, the folder is compared with it, and the resulting
 * path list is downloaded in sequence. Paths keep the document's own spelling as map keys, in
 * events and in URLs, and are turned into the "/" form wherever the disk is touched. A single file
 * that fails is logged and does not stop the rest.
 */
#include "game/server_cache_sync.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <vector>

#include "core/http.hpp"
#include "core/json_value.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/overloaded.hpp"
#include "core/safe_path.hpp"
#include "core/transfer.hpp"
#include "files/beneath.hpp"
#include "files/staged_file_sink.hpp"
#include "files/staging.hpp"
#include "game/client_failure.hpp"
#include "game/samp_cache_dir.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

// Limits the events for a long list: with 25 files, progress goes out after files 10, 20 and 25.
constexpr std::uint64_t check_progress_step = 10;

// done / total × 100 in floating point, clamped and truncated toward zero.
std::uint32_t whole_percent(std::uint64_t done, std::uint64_t total) {
  // `total` must not be 0. Both callers call this from inside a loop over the list they count, so
  // it is at least 1 there. For example, 10 of 37 gives 27.02… and is reported as 27.
  const double percent = static_cast<double>(done) / static_cast<double>(total) * 100.0;
  // The clamp comes before the cast because converting a double outside the range of uint32_t is
  // undefined behaviour.
  return static_cast<std::uint32_t>(std::clamp(percent, 0.0, 4294967295.0));
}

// A document path with "/" between its folders: the document comes from Windows, where "\" separates
// folders as "/" does.
std::string cache_relative(std::string path) {
  // For example, "models\a.img" becomes "models/a.img". Without this a POSIX system would take the
  // whole text as one file name and no subfolder would be used.
  std::ranges::replace(path, '\\', '/');
  return path;
}

// Where a document path lands in the cache folder; none for a path that could leave it.
std::optional<fs::path> cache_target(const fs::path& folder, const std::string& path) {
  return core::join_inside(folder, cache_relative(path));
}

// A usable `size`: a JSON integer from 0 to 2^64 - 1 in an object value.
std::optional<std::uint64_t> expected_size(const core::json::Value& entry) {
  if (!entry.object()) return std::nullopt;
  const core::json::Value* size = entry.find("size");
  if (!size) return std::nullopt;
  // A size held as another JSON type, such as a string, gives none. The file is then checked for
  // presence only and fetched under the general size cap.
  if (const auto* number = std::get_if<std::uint64_t>(&size->data)) return *number;
  return std::nullopt;
}

// What the integrity document says: the base address and the files in ascending byte order of their
// names (a name given twice keeps its later value).
struct IntegrityData {
  std::string base_url;
  // The entries stay as raw JSON values. expected_size reads them once for the check and again for
  // the fetch, so both steps follow the same rule.
  std::map<std::string, core::json::Value> files;
};

// The document's outcome: the data, none for a server that has none (404), or an error text.
std::expected<std::optional<IntegrityData>, std::string> fetch_integrity_data(const core::HttpClient& client,
                                                                              const std::string& url,
                                                                              const std::string& cache_url,
                                                                              const CacheSyncTiming& timing) {
  core::StatusCheck status;
  core::MemorySink body(integrity_document_cap);
  auto received = core::download(client, {.url = url, .total_timeout = timing.request_timeout}, body, {&status});
  if (!received) {
    using Answer = std::expected<std::optional<IntegrityData>, std::string>;
    const core::TransferFailure& failure = received.error();
    const auto unreadable = [&]() -> Answer {
      return std::unexpected("Không thể đọc integrity data: " + core::describe(failure));
    };
    // Each failure kind is listed by type and there is no catch-all, so a new alternative in
    // TransferFailure has to be given a handler here before this compiles.
    return std::visit(
        core::Overloaded{
            [](const core::StatusRefused& refused) -> Answer {
              // A 404 becomes a successful result holding an empty optional, which
              // sync_file_by_file turns into a success text. Other refused statuses are errors.
              if (refused.status == 404) return std::nullopt;
              return std::unexpected("Server trả về lỗi khi tải integrity data: " +
                                     core::status_line_text(refused.status));
            },
            [&](const core::TransportFailed& transport) -> Answer {
              // Separates a request that failed before a response came from one that broke off
              // later. The first gets the "cannot load" text with the transport's message, the
              // second the "cannot read" text.
              if (transport.before_response()) {
                return std::unexpected("Không thể tải integrity data: " + transport.error.message);
              }
              return unreadable();
            },
            [&](const core::OneOf<core::BodyOverrun, core::DigestMismatch, core::SizeMismatch, core::SinkFailed,
                                  core::TransferStopped> auto&) { return unreadable(); },
        },
        failure);
  }

  auto document = core::json::parse(body.body());
  if (!document) return std::unexpected("Không thể parse integrity data: " + document.error());
  IntegrityData data;
  const core::json::Value* base = document->find("cacheBaseUrl");
  const auto* base_text = base ? std::get_if<std::string>(&base->data) : nullptr;
  // Without a "cacheBaseUrl", or when it is not a string, the files are fetched from below the
  // cache URL of the call.
  data.base_url = base_text ? *base_text : cache_url;
  const core::json::Value* files = document->find("files");
  // A missing "files" or one that is not an object is an error, but an empty object passes. The
  // check then finds nothing missing and the cache is reported as complete.
  if (!files || !files->object()) {
    return std::unexpected(std::string("Integrity data không có trường 'files' hoặc không đúng định dạng"));
  }
  for (const auto& member : *files->object()) data.files.insert_or_assign(member.key, member.value);
  return data;
}

// The per-file check: the missing paths and the wrong-sized ones, in visiting order.
struct CheckOutcome {
  std::vector<std::string> missing;
  std::vector<std::string> mismatched;
};

// Compares each listed file with the disk and changes nothing there. A path lands in at most one
// of the two lists, because a missing file skips the size comparison. Files on disk that the
// document does not list are not looked at.
CheckOutcome check_cache_files(const fs::path& folder, const IntegrityData& data, core::EventSink& events) {
  const std::uint64_t total = data.files.size();
  events.emit("cache-check-start",
              nlohmann::json{{"message", "Bắt đầu kiểm tra tính toàn vẹn cache"}, {"total_files", total}});
  CheckOutcome outcome;
  std::uint64_t checked = 0;
  for (const auto& [path, entry] : data.files) {
    ++checked;
    // The second condition makes sure the last file is reported even when the total is not a
    // multiple of the step.
    if (checked % check_progress_step == 0 || checked == total) {
      events.emit("cache-check-progress", nlohmann::json{{"checked", checked},
                                                         {"current_file", path},
                                                         {"message", "Kiểm tra file cache " + std::to_string(checked) +
                                                                         "/" + std::to_string(total)},
                                                         {"progress", whole_percent(checked, total)},
                                                         {"total", total}});
    }
    auto target = cache_target(folder, path);
    // Leaving the path out of both lists is what lets fetch_listed_files use the result of
    // cache_target without testing it.
    if (!target) continue;
    std::error_code error;
    if (!fs::exists(*target, error)) {
      outcome.missing.push_back(path);
      continue;
    }
    auto size = expected_size(entry);
    if (!size) continue;
    // A file whose size cannot be read counts as present and correct.
    const std::uintmax_t actual = fs::file_size(*target, error);
    // With a listed size of 2048, a file of 2000 bytes is mismatched. A file of the right size
    // with other content passes, as no digest is compared.
    if (!error && actual != *size) outcome.mismatched.push_back(path);
  }
  events.emit("cache-check-complete",
              nlohmann::json{{"message", "Hoàn thành kiểm tra: " + std::to_string(outcome.missing.size()) +
                                             " file thiếu, " + std::to_string(outcome.mismatched.size()) + " file sai"},
                             {"mismatched_files", outcome.mismatched.size()},
                             {"missing_files", outcome.missing.size()},
                             {"total_to_download", outcome.missing.size() + outcome.mismatched.size()}});
  return outcome;
}

// One cache file, streamed into a staging file beside its target and renamed over the target once it
// arrived whole. A listed size must be met exactly; the body is cut off once it runs past it.
std::expected<void, std::string> fetch_cache_file(const core::HttpClient& client, const std::string& url,
                                                  const fs::path& folder, const std::string& path,
                                                  std::optional<std::uint64_t> listed_size,
                                                  const CacheSyncTiming& timing) {
  // A listed size of 5000 gives a limit of 6024 bytes. The comparison is made by subtraction
  // because adding the slack to a size near UINT64_MAX would wrap round to a tiny limit.
  const std::uint64_t limit = !listed_size ? timing.file_size_cap
                              : *listed_size > UINT64_MAX - cache_file_size_slack
                                  ? UINT64_MAX
                                  : *listed_size + cache_file_size_slack;
  core::StatusCheck status;
  core::SizeCap cap(limit);
  core::ExpectedSize size(listed_size);
  // The path comes from the server's document: the file is staged below the cache folder without
  // following a link planted in it.
  files::StagedFileSink file(files::StagedFileSink::BeneathRoot{folder, cache_relative(path)});
  // The shorter of the two limits applies, so with the default timing a file has 30 seconds and
  // not 60.
  auto received =
      core::download(client, {.url = url, .total_timeout = std::min(timing.file_time_limit, timing.request_timeout)},
                     file, {&status, &cap, &size});
  if (received) return {};
  using Answer = std::expected<void, std::string>;
  const core::TransferFailure& failure = received.error();
  const auto unreadable = [&]() -> Answer { return std::unexpected("Lỗi đọc dữ liệu: " + core::describe(failure)); };
  return std::visit(
      core::Overloaded{
          [](const core::StatusRefused& refused) -> Answer {
            return std::unexpected("HTTP " + core::status_line_text(refused.status));
          },
          [](const core::SinkFailed& sink) -> Answer { return std::unexpected("Lỗi ghi file: " + sink.message); },
          [&](const core::BodyOverrun& overrun) -> Answer {
            // Without a listed size the limit was the general cap, so the text names that limit,
            // and `listed_size` must not be dereferenced.
            if (!listed_size) return std::unexpected(core::overrun_text(overrun.limit));
            // The text compares with the listed size, not with the limit that includes the slack:
            // for a listed 5000, the number after ">" is 5000 although the cut-off was 6024.
            return std::unexpected("File vượt quá kích thước mong đợi: " + std::to_string(overrun.received) + " > " +
                                   std::to_string(*listed_size));
          },
          [](const core::SizeMismatch& mismatch) -> Answer {
            return std::unexpected("Kích thước file không khớp (Expected: " + std::to_string(mismatch.expected) +
                                   ", Got: " + std::to_string(mismatch.received) + ")");
          },
          [&](const core::TransportFailed& transport) -> Answer {
            // Tested before before_response(), so a time-out gets this text whether or not a
            // response had begun.
            if (transport.error.timed_out) return std::unexpected(std::string("Timeout khi tải file"));
            if (transport.before_response()) return std::unexpected("Lỗi HTTP: " + transport.error.message);
            return unreadable();
          },
          [&](const core::OneOf<core::DigestMismatch, core::TransferStopped> auto&) { return unreadable(); },
      },
      failure);
}

// Fetches the download list one file at a time. Fails only when a target's folder cannot be made.
std::expected<std::string, std::string> fetch_listed_files(const fs::path& folder, const IntegrityData& data,
                                                           const std::vector<std::string>& paths,
                                                           const core::HttpClient& client, core::EventSink& events,
                                                           const CacheSyncTiming& timing) {
  const std::uint64_t total = paths.size();
  std::uint64_t downloaded = 0;
  std::uint64_t index = 0;
  for (const std::string& path : paths) {
    ++index;
    // A slash is added only when the base does not already end in one, so "base" and "base/" both
    // give "base/a.img" for the path "a.img".
    const std::string url = data.base_url.ends_with('/') ? data.base_url + path : data.base_url + "/" + path;
    // The optional is sure to hold a value: check_cache_files lists only paths for which
    // cache_target gave one. The parent is needed only for the error text.
    const fs::path parent = cache_target(folder, path)->parent_path();
    // The folders must be there before the file is staged beside its target. A failure here ends
    // the whole run, without a "cache-sync-complete" event.
    if (auto made = files::open_parent_beneath(folder, cache_relative(path), true); !made) {
      return std::unexpected("Không thể tạo thư mục " + parent.string() + ": " +
                             core::os_error_text(made.error().error));
    }
    // at() cannot throw, since each path in the list was taken from the keys of this same map.
    if (auto fetched = fetch_cache_file(client, url, folder, path, expected_size(data.files.at(path)), timing);
        fetched) {
      ++downloaded;
    } else {
      core::log::line(Level::warn, core::log::target_main, "❌ Lỗi tải file ", path, ": ", fetched.error());
    }
    // Progress follows the files tried, not those that succeeded. If the first of four fails and
    // the second arrives, the event shows 50 percent and one downloaded, and the last file brings
    // it to 100 either way.
    events.emit("cache-sync-progress", nlohmann::json{{"current_file", path},
                                                      {"downloaded", downloaded},
                                                      {"progress", whole_percent(index, total)},
                                                      {"total", total}});
  }
  // Sent before the result is judged, so listeners also hear of the end when no file arrived. One
  // success is enough: 1 of 4 reports success and returns the message with "1/4".
  events.emit("cache-sync-complete",
              nlohmann::json{{"downloaded", downloaded}, {"success", downloaded > 0}, {"total", total}});
  if (downloaded == 0) return std::unexpected(std::string("Không thể tải được file cache nào"));
  return "Đã tải thành công " + std::to_string(downloaded) + "/" + std::to_string(total) + " file(s) cache thiếu";
}

// Requires `integrity_cache_url` to be set, which sync_server_cache tests before calling. Nothing
// on disk changes until the check has found a file to fetch.
std::expected<std::string, std::string> sync_file_by_file(const fs::path& folder, const SmartCacheArgs& args,
                                                          core::EventSink& events, const core::HttpClientResult& client,
                                                          const CacheSyncTiming& timing) {
  if (!client) return std::unexpected(std::string(cache_client_not_built_text) + client.error());
  auto data = fetch_integrity_data(*client, *args.integrity_cache_url, args.cache_url, timing);
  // Two layers are taken apart here: the outer one holds an error, the inner one is empty when the
  // server has no document. Only after both tests may `**data` be used.
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return std::string("Server không cung cấp integrity data, sử dụng cache hiện tại");

  CheckOutcome outcome = check_cache_files(folder, **data, events);
  if (outcome.missing.empty() && outcome.mismatched.empty()) return std::string("Cache đã đầy đủ và chính xác");
  // Missing files come first, so they are fetched before those that are merely the wrong size.
  // `outcome.missing` must not be read after this move.
  std::vector<std::string> download_list = std::move(outcome.missing);
  download_list.insert(download_list.end(), outcome.mismatched.begin(), outcome.mismatched.end());
  // What killed runs left beside the files about to be fetched goes first.
  std::vector<std::string> relative;
  relative.reserve(download_list.size());
  for (const std::string& path : download_list) relative.push_back(cache_relative(path));
  files::reclaim_staging_files_beside(folder, relative);
  return fetch_listed_files(folder, **data, download_list, *client, events, timing);
}

}  // namespace

// Picks one of three ways by the number of local files and by whether an integrity URL was given.
// The folder is created first, so each of them starts from one that exists.
std::expected<std::string, std::string> sync_server_cache(const SmartCacheArgs& args, core::EventSink& events,
                                                          const core::HttpClientResult& http,
                                                          const CacheSyncTiming& timing,
                                                          const platform::Environment& env) {
  auto folder = samp_cache_dir(args.server_ip, args.server_port, args.custom_cache_root, env);
  if (!folder) return std::unexpected(std::move(folder.error()));
  std::error_code error;
  fs::create_directories(*folder, error);
  if (error) return std::unexpected("Không thể tạo thư mục cache: " + core::os_error_text(error));

  const std::uint64_t local_count = count_cache_files(*folder);
  // 49 files lead to the archive and 50 do not. The integrity document is not consulted on this
  // way, even when its URL was given.
  if (local_count < small_cache_threshold) {
    // The old files go only once the archive has arrived whole.
    return replace_cache_from_archive(
        *folder, args.cache_url, events, http, timing.archive,
        local_count > 0 ? "Không thể tạo lại thư mục cache: " : "Không thể tạo thư mục cache: ");
  }
  // Without an integrity URL nothing is downloaded. The completeness check only chooses the
  // wording, and both texts are returned as success.
  if (!args.integrity_cache_url) {
    return std::string(check_cache_folder_completeness(*folder, args.cache_url, http, timing.archive.check)
                           ? "Cache đã đầy đủ và hợp lệ"
                           : "Cache có thể thiếu một số file, nhưng vẫn có thể sử dụng được");
  }
  return sync_file_by_file(*folder, args, events, http, timing);
}

}  // namespace orlek::game
