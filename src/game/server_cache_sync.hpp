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
#include "core/record.hpp"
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
};

// The largest integrity document that is read.
inline constexpr std::size_t integrity_document_cap = 64 * 1024 * 1024;

struct CacheCheckStartPayload {
  std::uint64_t total_files = 0;
  std::string message;
};

constexpr auto describe(std::type_identity<CacheCheckStartPayload>) {
  return core::record("CacheCheckStartPayload", core::field("total_files", &CacheCheckStartPayload::total_files),
                      core::field("message", &CacheCheckStartPayload::message));
}

struct CacheCheckProgressPayload {
  std::uint32_t progress = 0;
  std::string current_file;
  std::uint64_t checked = 0;
  std::uint64_t total = 0;
  std::string message;
};

constexpr auto describe(std::type_identity<CacheCheckProgressPayload>) {
  return core::record("CacheCheckProgressPayload", core::field("progress", &CacheCheckProgressPayload::progress),
                      core::field("current_file", &CacheCheckProgressPayload::current_file),
                      core::field("checked", &CacheCheckProgressPayload::checked),
                      core::field("total", &CacheCheckProgressPayload::total),
                      core::field("message", &CacheCheckProgressPayload::message));
}

struct CacheCheckCompletePayload {
  std::uint64_t missing_files = 0;
  std::uint64_t mismatched_files = 0;
  std::uint64_t total_to_download = 0;
  std::string message;
};

constexpr auto describe(std::type_identity<CacheCheckCompletePayload>) {
  return core::record("CacheCheckCompletePayload",
                      core::field("missing_files", &CacheCheckCompletePayload::missing_files),
                      core::field("mismatched_files", &CacheCheckCompletePayload::mismatched_files),
                      core::field("total_to_download", &CacheCheckCompletePayload::total_to_download),
                      core::field("message", &CacheCheckCompletePayload::message));
}

struct CacheSyncProgressPayload {
  std::uint32_t progress = 0;
  std::string current_file;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

constexpr auto describe(std::type_identity<CacheSyncProgressPayload>) {
  return core::record("CacheSyncProgressPayload", core::field("progress", &CacheSyncProgressPayload::progress),
                      core::field("current_file", &CacheSyncProgressPayload::current_file),
                      core::field("downloaded", &CacheSyncProgressPayload::downloaded),
                      core::field("total", &CacheSyncProgressPayload::total));
}

struct CacheSyncCompletePayload {
  bool success = false;
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
};

constexpr auto describe(std::type_identity<CacheSyncCompletePayload>) {
  return core::record("CacheSyncCompletePayload", core::field("success", &CacheSyncCompletePayload::success),
                      core::field("downloaded", &CacheSyncCompletePayload::downloaded),
                      core::field("total", &CacheSyncCompletePayload::total));
}

// Answers a message text or an error text. Paths of the integrity document that could leave the cache
// folder are counted but never fetched; each fetched file is received into a temporary file and renamed
// over its target.
std::expected<std::string, std::string> sync_server_cache(
    const SmartCacheArgs& args, core::EventSink& events, const CacheSyncTiming& timing = {},
    const platform::Environment& env = platform::process_environment);

// The command.
inline std::expected<std::string, std::string> smart_cache_download(
    const SmartCacheArgs& args, core::EventSink& events, const CacheSyncTiming& timing = {},
    const platform::Environment& env = platform::process_environment) {
  return sync_server_cache(args, events, timing, env);
}

}  // namespace orlek::game
