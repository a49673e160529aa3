// smart_cache_download: brings a game server's client cache folder in step with what the content server
// publishes before the game starts. A folder with fewer than 50 files is replaced whole from the cache
// archive; a fuller one is checked file by file against the server's integrity document (presence and
// size only), and only missing or wrong-sized files are fetched, one at a time. Reports
// "cache-check-start", "cache-check-progress", "cache-check-complete", "cache-sync-progress" and
// "cache-sync-complete".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/event_sink.hpp"
#include "core/http.hpp"
#include "game/server_cache_download.hpp"
#include "platform/user_folders.hpp"

namespace orlek::game {

// Below this many files the folder is replaced from the archive.
inline constexpr std::uint64_t small_cache_threshold = 50;

struct SmartCacheArgs {
  std::string cache_url;
  std::optional<std::string> integrity_cache_url;
  std::string server_ip;
  std::uint16_t server_port = 0;
  std::optional<std::string> custom_cache_root;
};

struct CacheSyncTiming {
  CacheDownloadTiming archive{};
  // The limit of each request of the file-by-file road, the integrity document's included.
  std::chrono::milliseconds request_timeout{60'000};
  // The limit of one file's whole fetch.
  std::chrono::milliseconds file_time_limit{30'000};
  // The largest file received for an entry that lists no size.
  std::uint64_t file_size_cap = 4ull * 1024 * 1024 * 1024;
};

// How far a body may run past the size the integrity document lists before it is cut off.
inline constexpr std::uint64_t cache_file_size_slack = 1024;

// The largest integrity document that is read.
inline constexpr std::size_t integrity_document_cap = 64 * 1024 * 1024;

// Answers a message text or an error text. Paths of the integrity document that could leave the cache
// folder are counted but never fetched; each fetched file is received into a staging file beside its
// target and renamed over it only when its size is the listed one (a file without a listed size: when
// it arrived whole). Event payloads are written with their keys in alphabetical order.
std::expected<std::string, std::string> sync_server_cache(
    const SmartCacheArgs& args, core::EventSink& events, const core::HttpClientResult& http,
    const CacheSyncTiming& timing = {}, const platform::Environment& env = platform::process_environment);

// The command.
inline std::expected<std::string, std::string> smart_cache_download(
    const SmartCacheArgs& args, core::EventSink& events, const core::HttpClientResult& http,
    const CacheSyncTiming& timing = {}, const platform::Environment& env = platform::process_environment) {
  return sync_server_cache(args, events, http, timing, env);
}

}  // namespace orlek::game
