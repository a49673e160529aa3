// Shared fixture pieces of the server cache tests: a cache root with a server folder, archives with a
// given number of entries, and the loopback content server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_sink.hpp"
#include "platform/user_folders.hpp"
#include "support/http_peer.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace orlek::game::cache_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::string_view server_ip = "127.0.0.1";
inline constexpr std::uint16_t server_port = 7777;

// An environment without USERPROFILE and HOME.
inline std::optional<std::string> no_home(std::string_view) { return std::nullopt; }

// An archive of `count` small files named "entry{i}.txt".
inline std::string archive_with_entries(std::size_t count) {
  test::ZipWriter zip;
  for (std::size_t i = 0; i < count; ++i)
    zip.add_file("entry" + std::to_string(i) + ".txt", "content " + std::to_string(i));
  return zip.finish();
}

// The failure of a replacement refused because a disk is mounted at `mount`, after the command's prefix.
inline std::string mount_refusal(std::string_view prefix, const fs::path& mount) {
  return std::string(prefix) + "thư mục " + mount.string() +
         " là nơi gắn (mount) một hệ thống tệp khác; launcher không xóa nội dung của nó khi thay thế cache";
}

// Every file below `folder`, as relative paths with "/".
inline std::set<std::string> files_below(const fs::path& folder) {
  std::set<std::string> found;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file()) found.insert(fs::relative(it->path(), folder).generic_string());
  }
  return found;
}

// The names of the events, in order.
inline std::vector<std::string> event_names(const core::RecordingEventSink& events) {
  std::vector<std::string> names;
  for (const auto& event : events.events()) names.push_back(event.name);
  return names;
}

class ServerCacheTest : public ::testing::Test {
 protected:
  fs::path root() const { return temp.path() / "cache"; }
  fs::path cache_folder() const { return root() / (std::string(server_ip) + "." + std::to_string(server_port)); }
  std::string archive_url() const { return peer.url("/cache.zip"); }

  // `count` files in the server's folder, some in a subfolder.
  void fill_cache(std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = (i % 2 ? "models/old" : "old") + std::to_string(i) + ".bin";
      test::write_file(cache_folder() / name, "old");
    }
  }

  // What lies directly in the cache root besides the server's folder (temporary files left behind).
  std::vector<std::string> strays_in_root() const {
    std::vector<std::string> strays;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(root(), error)) {
      if (entry.path() != cache_folder()) strays.push_back(entry.path().filename().string());
    }
    return strays;
  }

  // Runs `work` in a private mount namespace with another disk (a bind mount of a folder outside the
  // cache root, holding keep.dat) mounted at `mount_point`. Answers the work's text, then what keep.dat
  // holds once the work is done.
  test::MountedRun with_disk_mounted_at(const fs::path& mount_point, const std::function<std::string()>& work) const {
    const fs::path disk = temp.path() / "other-disk";
    test::write_file(disk / "keep.dat", "kept");
    fs::create_directories(mount_point);
    return test::run_with_bind_mount(disk, mount_point, [&] {
      std::string answer = work();
      std::error_code error;
      const bool kept = fs::exists(mount_point / "keep.dat", error);
      return std::vector<std::string>{answer, kept ? test::read_file(mount_point / "keep.dat") : "<emptied>"};
    });
  }

  test::TempFolder temp;
  test::HttpPeer peer;
  const core::HttpClientResult http = core::HttpClient::create();
  core::RecordingEventSink events;
};

}  // namespace orlek::game::cache_test
