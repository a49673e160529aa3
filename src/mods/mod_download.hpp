// download_mod_file: fetches one mod file into a target path, checks its size and SHA-256, and, when
// told which mod it belongs to and the security check passes, records it in the mod whitelist two
// folders above the file.
//
// The body streams into a hidden ".part" file beside the target while it is hashed; only a file that
// passed the size and digest checks is renamed over the target, so a failed download leaves whatever
// stood there before.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/http.hpp"
#include "core/transfer.hpp"
#include "files/staged_file_sink.hpp"
#include "mods/catalog_cache.hpp"

namespace orlek::mods {

struct ModDownloadArgs {
  std::string download_url;
  std::string target_path;
  // 64 upper-case hexadecimal characters, compared exactly with the received bytes' digest.
  std::string expected_hash;
  // 0: the length is not compared.
  std::uint64_t expected_size = 0;
  // Both given: the file is registered in the whitelist after the security check.
  std::optional<std::string> mod_id;
  std::optional<std::string> mod_name;
};

// Limits of one download; tests shorten them.
struct ModDownloadTiming {
  std::chrono::milliseconds connect_timeout{10'000};
  // Ends a transfer that has stalled.
  core::LowSpeedLimit low_speed{.bytes_per_second = 1, .duration = std::chrono::seconds(30)};
  // A body past this many bytes, or past a non-zero expected size, is stopped as soon as it runs past
  // and fails the size check with the bytes received so far: an endless body never fills the disk.
  std::uint64_t size_limit = std::uint64_t{4} << 30;
};

struct ModDownloadReport {
  std::string file_path;        // the target path as given
  std::uint64_t file_size = 0;  // bytes received
  std::string file_hash;        // upper-case digest of the received bytes
  std::string message;
  // The file was kept but not registered, because the security check failed.
  bool security_warning = false;
};

inline constexpr const char* download_success_text = "File downloaded successfully";
inline constexpr const char* download_unregistered_text =
    "File downloaded successfully but not added to whitelist (security check failed)";

// The answer's JSON: success, file_path, file_size, file_hash, message, and security_warning only when
// it is true, keys in alphabetical order.
nlohmann::json mod_download_report_json(const ModDownloadReport& report);

// The download with its registration. Failures, each followed by its values: "Không thể tạo thư mục
// đích: ", "Lỗi khi tải file: ", "HTTP error: ", "Lỗi khi đọc dữ liệu: ", "File size mismatch:
// expected ", "Không thể ghi file: ", "Hash mismatch: expected ". A failed security check or whitelist
// write never fails the call.
//
// `beneath`: the target named as a path below a root folder (a catalog path below the game folder); its
// folders are made before any request ("Không thể tạo thư mục đích: " when they cannot be, "Không thể
// ghi file: " for a link on the way) and the file staged there without following any link below the
// root. None: the target path as the caller gave it.
std::expected<ModDownloadReport, std::string> download_and_register_mod_file(
    const ModDownloadArgs& args, const core::HttpClientResult& http, const ModDownloadTiming& timing = {},
    const ServerCatalogCache& cache = server_catalog_cache(),
    const std::optional<files::StagedFileSink::BeneathRoot>& beneath = std::nullopt);

// The command `download_mod_file`: the download with its answer's JSON.
std::expected<nlohmann::json, std::string> download_mod_file(const ModDownloadArgs& args,
                                                             const core::HttpClientResult& http);

}  // namespace orlek::mods
