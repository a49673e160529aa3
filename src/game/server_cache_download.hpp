// download_and_extract_cache: fetches a game server's whole client cache as one ZIP archive and unpacks
// it into the server's cache folder, with "cache-download-progress", "cache-extract-start", the
// extraction's "extract-progress", "cache-extract-complete" and "cache-download-complete".
//
// The archive is received whole into a hidden temporary file beside the cache folder before anything
// in the folder changes; only then is the old folder replaced by the archive's content. A server
// without an archive (HTTP 404), a network failure or a time-out therefore leaves the old cache as it
// was. The temporary file is removed on every road.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/event_sink.hpp"
#include "core/record.hpp"
#include "game/server_cache_check.hpp"
#include "platform/user_folders.hpp"

namespace orlek::game {

struct CacheDownloadTiming {
  CacheCheckTiming check{};
  // The limit of the archive request, body included.
  std::chrono::milliseconds request_timeout{300'000};
};

// Payload of "cache-download-progress".
struct CacheDownloadProgressPayload {
  // Whole percent of `total`; 0 while the size is unknown.
  std::uint32_t percentage = 0;
  std::uint64_t downloaded = 0;
  // The archive's announced size; 0 when unknown.
  std::uint64_t total = 0;
};

constexpr auto describe(std::type_identity<CacheDownloadProgressPayload>) {
  return core::record("CacheDownloadProgressPayload",
                      core::field("percentage", &CacheDownloadProgressPayload::percentage),
                      core::field("downloaded", &CacheDownloadProgressPayload::downloaded),
                      core::field("total", &CacheDownloadProgressPayload::total));
}

// Payload of "cache-extract-start", "cache-extract-complete" and "cache-download-complete".
struct CacheMessagePayload {
  std::string message;
};

constexpr auto describe(std::type_identity<CacheMessagePayload>) {
  return core::record("CacheMessagePayload", core::field("message", &CacheMessagePayload::message));
}

inline constexpr std::string_view no_server_cache_text =
    "Server không cung cấp cache, player sẽ tải cache trong game";

// Fetches the archive at `cache_url` and, once it has arrived whole, replaces `folder` with its
// content. `recreate_failure_prefix` begins the error text when the folder cannot be created again after
// the old one was removed. Answers "Cache đã được tải thành công tại: {folder}", the text for a server
// without an archive, or an error text.
std::expected<std::string, std::string> replace_cache_from_archive(const std::filesystem::path& folder,
                                                                   const std::string& cache_url,
                                                                   core::EventSink& events,
                                                                   const CacheDownloadTiming& timing,
                                                                   std::string_view recreate_failure_prefix);

// The server's folder (samp_cache_dir) is left alone when the completeness check finds it complete
// ("Cache đã tồn tại và hợp lệ tại: {folder}"); otherwise it is replaced from the archive.
std::expected<std::string, std::string> download_server_cache_archive(
    const ServerCacheArgs& args, core::EventSink& events, const CacheDownloadTiming& timing = {},
    const platform::Environment& env = platform::process_environment);

// The command.
inline std::expected<std::string, std::string> download_and_extract_cache(
    const ServerCacheArgs& args, core::EventSink& events, const CacheDownloadTiming& timing = {},
    const platform::Environment& env = platform::process_environment) {
  return download_server_cache_archive(args, events, timing, env);
}

}  // namespace orlek::game
