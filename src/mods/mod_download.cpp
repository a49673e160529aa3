/*
 * Downloads one mod file into a staging file, checks it in transit, and lets it replace the target
 * only when the checks pass. download_and_register_mod_file prepares the folder, calls receive,
 * and, when the arguments carry both a mod id and a name, passes the measured digest and size to
 * register_downloaded_file. Failures up to the end of the transfer are returned as errors. After
 * that the download counts as successful, and a failed security check changes only the report's
 * message and warning flag.
 */
#include "mods/mod_download.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/overloaded.hpp"
#include "core/time_text.hpp"
#include "core/transfer.hpp"
#include "files/beneath.hpp"
#include "files/staged_file_sink.hpp"
#include "files/staging.hpp"
#include "mods/path_names.hpp"
#include "mods/security_check.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {
namespace {

namespace fs = std::filesystem;

constexpr const char* write_failure = "Không thể ghi file: ";
constexpr const char* folder_failure = "Không thể tạo thư mục đích: ";

std::expected<void, std::string> create_target_folder(const fs::path& target) {
  fs::path parent = target.parent_path();
  // A bare name such as "a.asi" has no parent part. It lands in the current folder, which needs no
  // making.
  if (parent.empty()) return {};
  std::error_code error;
  // The return value is false for a folder that already exists, so only the error code tells a
  // failure.
  fs::create_directories(parent, error);
  if (error) return std::unexpected(folder_failure + core::os_error_text(error));
  return {};
}

// The same for a target below a root, made before any request, without following a link below the
// root: a link on the way is refused as the file's own write would be.
std::expected<void, std::string> create_target_folder(const files::StagedFileSink::BeneathRoot& target) {
  auto folder = files::open_parent_beneath(target.root, target.relative, true);
  if (folder) return {};
  return std::unexpected((folder.error().through_link ? write_failure : folder_failure) +
                         core::os_error_text(folder.error().error));
}

// What arrived of a transfer whose file took the target's place.
struct Received {
  std::uint64_t bytes = 0;
  std::string digest;  // upper case
};

// The body streams into a hidden file beside the target and replaces it only once its size and digest
// passed.
std::expected<Received, std::string> receive(const ModDownloadArgs& args, const core::HttpClientResult& client,
                                             const ModDownloadTiming& timing, files::StagedFileSink& file) {
  // The client itself may have failed to start. That is reported in the same words as a transfer
  // that fails before a response.
  if (!client) return std::unexpected("Lỗi khi tải file: " + client.error());

  core::StatusCheck status;
  // An expected size of 0 means that none is known. With a limit of 500 and an expected size of
  // 200 the cap is 200, so a longer body is refused without being read to its end; with an
  // expected size of 800 the cap stays at 500. With 0 only the limit applies, and the exact size
  // check is off.
  core::SizeCap cap(args.expected_size == 0 ? timing.size_limit : std::min(timing.size_limit, args.expected_size));
  core::ExpectedSize size(args.expected_size == 0 ? std::nullopt : std::optional(args.expected_size));
  // The digest is written in upper case and compared exactly, so expected_hash has to be in upper
  // case as well.
  core::Sha256Check digest(args.expected_hash, core::Sha256Check::Letters::upper, core::Sha256Check::Compare::exact);
  auto received = core::download(*client,
                                 {.url = args.download_url,
                                  .connect_timeout = timing.connect_timeout,
                                  .low_speed = timing.low_speed,
                                  .receive_buffer = core::large_body_receive_buffer},
                                 file, {&status, &cap, &size, &digest});
  // The byte count and digest are read back from the checks that watched the body, so they
  // describe what arrived and not what the arguments promised.
  if (received) return Received{.bytes = size.received(), .digest = digest.digest()};

  using Answer = std::expected<Received, std::string>;
  const core::TransferFailure& failure = received.error();
  // The return type is spelled out here and in the handlers below because std::visit needs one
  // common type from all of them.
  const auto unreadable = [&]() -> Answer {
    return std::unexpected("Lỗi khi đọc dữ liệu: " + core::describe(failure));
  };
  const auto wrong_size = [&](std::uint64_t got) -> Answer {
    return std::unexpected("File size mismatch: expected " + std::to_string(args.expected_size) + ", got " +
                           std::to_string(got));
  };
  // There is no catch-all handler, so a new kind of failure added to the variant has to be given
  // its own message here before this compiles.
  return std::visit(
      core::Overloaded{
          [](const core::StatusRefused& refused) -> Answer {
            return std::unexpected("HTTP error: " + core::status_line_text(refused.status));
          },
          [&](const core::BodyOverrun& overrun) { return wrong_size(overrun.received); },
          [&](const core::SizeMismatch& size_mismatch) { return wrong_size(size_mismatch.received); },
          [&](const core::DigestMismatch& mismatch) -> Answer {
            return std::unexpected("Hash mismatch: expected " + args.expected_hash + ", got " + mismatch.actual);
          },
          [&](const core::SinkFailed& sink) -> Answer { return std::unexpected(write_failure + sink.message); },
          [&](const core::TransportFailed& transport) -> Answer {
            // A failure before the response is reported as a failed download, one after it as a
            // failure to read the data.
            if (transport.before_response()) return std::unexpected("Lỗi khi tải file: " + transport.error.message);
            return unreadable();
          },
          [&](const core::TransferStopped&) { return unreadable(); },
      },
      failure);
}

// The two tags become a JSON array: nlohmann builds an object from a braced list only when each
// element is itself a pair that starts with a string.
nlohmann::json downloaded_mod_metadata(const std::string& now) {
  return nlohmann::json{{"author", "Unknown"},
                        {"version", "1.0.0"},
                        {"description", "Mod downloaded from server"},
                        {"compatibility", "GTA SA"},
                        {"tags", {"server", "downloaded"}},
                        {"security_validated", true},
                        {"validation_timestamp", now}};
}

// Registers the file when the security check passes; answers the verdict.
SecurityVerdict register_downloaded_file(const ModDownloadArgs& args, const std::string& whitelist_folder,
                                         const std::string& digest, std::uint64_t size,
                                         const ServerCatalogCache& cache) {
  // Both optionals are dereferenced unchecked. The caller must have made sure that they are set,
  // as download_and_register_mod_file does.
  const std::string& mod_id = *args.mod_id;
  const std::string& mod_name = *args.mod_name;
  auto verdict = validate_mod_security(mod_id, mod_name, args.target_path, digest, size, clone_cached_catalog(cache));
  // Only this verdict keeps the entry off the whitelist; any other goes on to registration. The
  // downloaded file stays in place either way.
  if (verdict == SecurityVerdict::fail) {
    core::log::lazy(core::log::Level::warn, core::log::target_main, [&] {
      return "SECURITY: Mod failed validation, not adding to whitelist: " + mod_name + " (" + mod_id + ")";
    });
    return verdict;
  }
  std::string now = core::rfc3339_utc(core::SystemClock().now());
  ModWhitelist entry{.mod_id = mod_id,
                     .file_name = mod_name,
                     .file_path = last_name_component(args.target_path).value_or(""),
                     .file_size = size,
                     .file_hash = digest,
                     .mod_type = "asi_plugin",
                     .installed_at = now,
                     .source = "server",
                     .metadata = downloaded_mod_metadata(now)};
  // A whitelist that cannot be written is only logged. The verdict is returned unchanged, so the
  // report carries no sign of it.
  if (auto upserted = upsert_whitelist_entry(fs::path(whitelist_folder), entry); !upserted) {
    core::log::lazy(core::log::Level::warn, core::log::target_main,
                    [&] { return "Failed to add mod to whitelist: " + upserted.error(); });
  }
  return verdict;
}

}  // namespace

// "success" is a constant because failures never become a report: they travel as the error of the
// expected value. "security_warning" appears only when it is set, so readers must take a missing
// key as false.
nlohmann::json mod_download_report_json(const ModDownloadReport& report) {
  nlohmann::json out{{"success", true},
                     {"file_path", report.file_path},
                     {"file_size", report.file_size},
                     {"file_hash", report.file_hash},
                     {"message", report.message}};
  if (report.security_warning) out["security_warning"] = true;
  return out;
}

// With `beneath` set, the file is written below that root, while the log, the report and the
// whitelist folder still come from args.target_path. The caller has to make both name the same
// file.
std::expected<ModDownloadReport, std::string> download_and_register_mod_file(
    const ModDownloadArgs& args, const core::HttpClientResult& http, const ModDownloadTiming& timing,
    const ServerCatalogCache& cache, const std::optional<files::StagedFileSink::BeneathRoot>& beneath) {
  core::log::lazy(core::log::Level::info, core::log::target_main,
                  [&] { return "Downloading mod file from: " + args.download_url + " to: " + args.target_path; });
  std::optional<files::StagedFileSink> file;
  // The target's folder is made before any request; then what killed or abandoned writes left there goes.
  if (beneath) {
    if (auto created = create_target_folder(*beneath); !created) return std::unexpected(std::move(created.error()));
    // Reclaiming runs before the sink is constructed, here and in the other branch, so it cannot
    // meet this download's own staging file.
    files::reclaim_staging_files_beside(beneath->root, std::span(&beneath->relative, 1));
    file.emplace(*beneath);
  } else {
    fs::path target(args.target_path);
    if (auto created = create_target_folder(target); !created) return std::unexpected(std::move(created.error()));
    files::reclaim_staging_files_in(target.parent_path().empty() ? fs::path(".") : target.parent_path());
    // target is moved from here, so its parent has to be used before this line.
    file.emplace(std::move(target));
  }

  auto received = receive(args, http, timing, *file);
  if (!received) return std::unexpected(std::move(received.error()));
  const std::string& digest = received->digest;
  core::log::lazy(core::log::Level::info, core::log::target_main, [&] {
    return "File downloaded successfully: " + args.target_path + " (" + std::to_string(received->bytes) +
           " bytes, hash: " + digest + ")";
  });

  ModDownloadReport report{.file_path = args.target_path,
                           .file_size = received->bytes,
                           .file_hash = digest,
                           .message = download_success_text,
                           .security_warning = false};
  // Without both an id and a name there is nothing to register, and the plain download is the
  // whole result.
  if (!args.mod_id || !args.mod_name) return report;
  auto file_folder = parent_folder(args.target_path);
  // The whitelist belongs to the folder above the file's own: for "/g/mods/a.asi" the file folder
  // is "/g/mods" and the whitelist folder "/g". A target without two such levels is reported as
  // downloaded but not registered.
  auto whitelist_folder = file_folder ? parent_folder(*file_folder) : std::nullopt;
  if (!whitelist_folder) return report;
  if (register_downloaded_file(args, *whitelist_folder, digest, received->bytes, cache) == SecurityVerdict::fail) {
    report.message = download_unregistered_text;
    report.security_warning = true;
  }
  return report;
}

std::expected<nlohmann::json, std::string> download_mod_file(const ModDownloadArgs& args,
                                                             const core::HttpClientResult& http) {
  auto report = download_and_register_mod_file(args, http);
  if (!report) return std::unexpected(std::move(report.error()));
  return mod_download_report_json(*report);
}

}  // namespace orlek::mods
