// download_game_files: fetches a list of game files into the game folder, three at a time, checking
// each file's size and SHA-256 while it streams to disk, with "download-progress" about once a second
// and one "download-finished" at the end of a run.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "core/event_sink.hpp"
#include "core/http.hpp"
#include "files/disk.hpp"
#include "game/integrity_file.hpp"

namespace orlek::game {

// Waits and limits of a run; tests shorten them.
struct DownloadTiming {
  std::chrono::milliseconds time_limit{1'800'000};
  // The pause after a connection failure on attempt n is 2^n × retry_unit plus a random part below
  // retry_jitter.
  std::chrono::milliseconds retry_unit{1'000};
  std::chrono::milliseconds retry_jitter{1'000};
  // The reporter emits once `report_interval` has passed since its last event, checks every
  // `report_poll` until then, and rests `report_rest` after each event.
  std::chrono::milliseconds report_interval{1'000};
  std::chrono::milliseconds report_poll{200};
  std::chrono::milliseconds report_rest{100};
  std::chrono::milliseconds connect_timeout{10'000};
};

struct DownloadGameFilesArgs {
  std::string install_path;
  std::string base_url;
  std::vector<IntegrityFile> files_to_download;
};

inline constexpr const char* download_timeout_text = "Download bị timeout. Vui lòng thử lại.";

// Null on success; otherwise every failed file as "File '{path}': {error}", one per line in the order
// in which they failed, the time-out text, or client_not_built_text and the reason of `http`. Each file
// is staged and renamed into place by `disk`, which must outlive a run abandoned at its time limit.
std::expected<void, std::string> download_game_files(const DownloadGameFilesArgs& args, core::EventSink& events,
                                                     const core::HttpClientResult& http,
                                                     const DownloadTiming& timing = {},
                                                     files::Disk& disk = files::system_disk());

}  // namespace orlek::game
