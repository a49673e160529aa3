// download_and_extract_cache: fetches a game server's whole client cache as one ZIP archive and unpacks
// it into the server's cache folder, with "cache-download-progress", "cache-extract-start", the
// extraction's "extract-progress", "cache-extract-complete" and "cache-download-complete".
//
// The archive is received whole into a hidden staging file beside the cache folder (capped at its
// announced length, or at a few GiB when it announces none), then extracted into a hidden staging
// folder beside it. Only when the extraction succeeded does the new folder take the old one's place
// (old aside, new in, old removed). A server without an archive (HTTP 404), a network failure, a
// time-out or an archive that cannot be extracted therefore leaves the old cache as it was. The
// staging file and folder are removed on every road.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/event_sink.hpp"
#include "core/http.hpp"
#include "game/server_cache_check.hpp"
#include "platform/user_folders.hpp"

namespace orlek::game {

struct CacheDownloadTiming {
  CacheCheckTiming check{};
  // The limit of the archive request, body included.
  std::chrono::milliseconds request_timeout{300'000};
  // The largest archive received from a server that announces no length.
  std::uint64_t size_cap = 4ull * 1024 * 1024 * 1024;
};

inline constexpr std::string_view no_server_cache_text = "Server không cung cấp cache, player sẽ tải cache trong game";

// Fetches the archive at `cache_url` and, once it has arrived whole and been extracted, replaces
// `folder` with its content. `recreate_failure_prefix` begins the error text when the new folder cannot
// be made or cannot take the old one's place. Answers "Cache đã được tải thành công tại: {folder}", the text for a server
// without an archive, or an error text.
std::expected<std::string, std::string> replace_cache_from_archive(
    const std::filesystem::path& folder, const std::string& cache_url, core::EventSink& events,
    const core::HttpClientResult& http, const CacheDownloadTiming& timing, std::string_view recreate_failure_prefix);

// The server's folder (samp_cache_dir) is left alone when the completeness check finds it complete
// ("Cache đã tồn tại và hợp lệ tại: {folder}"); otherwise it is replaced from the archive.
std::expected<std::string, std::string> download_server_cache_archive(
    const ServerCacheArgs& args, core::EventSink& events, const core::HttpClientResult& http,
    const CacheDownloadTiming& timing = {}, const platform::Environment& env = platform::process_environment);

// The command.
inline std::expected<std::string, std::string> download_and_extract_cache(
    const ServerCacheArgs& args, core::EventSink& events, const core::HttpClientResult& http,
    const CacheDownloadTiming& timing = {}, const platform::Environment& env = platform::process_environment) {
  return download_server_cache_archive(args, events, http, timing, env);
}

}  // namespace orlek::game
