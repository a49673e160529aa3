// check_samp_cache_integrity: a quick, read-only verdict whether a game server's client cache folder is
// complete, from the number of files on disk and the number of entries that the server's cache archive
// declares in its end-of-central-directory record (read from the archive's last 1,024 bytes, never the
// whole archive).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "platform/user_folders.hpp"

namespace orlek::game {

// One server's cache: the archive's address and where the folder lies (see samp_cache_dir).
struct ServerCacheArgs {
  std::string cache_url;
  std::string server_ip;
  std::uint16_t server_port = 0;
  std::optional<std::string> custom_cache_root;
};

struct CacheCheckTiming {
  // The limit of each of the two requests, head and body included.
  std::chrono::milliseconds request_timeout{30'000};
};

// A folder with at least this many files counts as complete when the server cannot tell how many
// entries its archive has.
inline constexpr std::uint64_t cache_fallback_min_files = 5;

// Regular files anywhere below `folder`, neither following nor counting symbolic links; an entry that
// cannot be read is skipped. A folder that does not exist counts 0.
std::uint64_t count_cache_files(const std::filesystem::path& folder);

// The entry count assumed for an archive of `archive_size` bytes on a server without byte ranges: one
// entry per 50,000 bytes, at least 10.
std::uint64_t cache_estimate_rule(std::uint64_t archive_size);

// The verdict for an already resolved cache folder. Without files it is false and nothing is asked;
// otherwise true when the archive's declared entry count is at least 1 and the folder holds at least
// that many files. When the server cannot say, an archive that the server does not have (HTTP 404)
// leaves a non-empty folder complete, and any other failure asks for at least 5 files.
bool check_cache_folder_completeness(const std::filesystem::path& folder, const std::string& cache_url,
                                     const core::HttpClientResult& http, const CacheCheckTiming& timing = {});

// The same for a server's folder, resolved with samp_cache_dir; that resolution's failure ("Không tìm
// thấy thư mục home", or a refused server address) is the only error.
std::expected<bool, std::string> check_cache_completeness(
    const ServerCacheArgs& args, const core::HttpClientResult& http, const CacheCheckTiming& timing = {},
    const platform::Environment& env = platform::process_environment);

// The command.
inline std::expected<bool, std::string> check_samp_cache_integrity(
    const ServerCacheArgs& args, const core::HttpClientResult& http, const CacheCheckTiming& timing = {},
    const platform::Environment& env = platform::process_environment) {
  return check_cache_completeness(args, http, timing, env);
}

}  // namespace orlek::game
