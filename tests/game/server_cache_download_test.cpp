/*
 * Runs the whole cache download against a scripted local peer and looks at the returned text, the
 * files on disk and the events. A cache that passes the check is kept without a transfer.
 * Otherwise the archive is fetched and extracted beside the cache folder and only then takes its
 * place, so a failure before that leaves the old files as they were. The event recorder and the
 * peer's answers outlive a single download, so tests that loop set the answers anew and clear the
 * events where they assert on them.
 */
#include "game/server_cache_download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server_cache_test_support.hpp"

namespace orlek::game {
namespace {

using namespace cache_test;
using test::BodyFraming;
using test::PeerResponse;
using test::PeerStall;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

class CacheDownloadTest : public ServerCacheTest {
 protected:
  std::expected<std::string, std::string> download(std::string url = "") {
    if (url.empty()) url = archive_url();
    return download_and_extract_cache({url, std::string(server_ip), server_port, root().string()}, events, http,
                                      timing);
  }

  // An old cache of 3 files that the check cannot confirm (the HEAD fails, and 3 is below 5), so the
  // archive is always asked for.
  void old_cache_needing_download() {
    fill_cache(3);
    // Only HEAD is scripted here, so a test may set its GET answer before or after this call.
    peer.respond("HEAD", "/cache.zip", {.status = 500});
  }

  void expect_old_cache_untouched() {
    // These are the names fill_cache(3) makes; contents are not compared. The line after it makes
    // sure no part file, staging folder or set-aside folder stays behind.
    EXPECT_EQ(files_below(cache_folder()), (std::set<std::string>{"old0.bin", "models/old1.bin", "old2.bin"}));
    EXPECT_THAT(strays_in_root(), IsEmpty());
  }

  struct Progress {
    std::uint32_t percentage;
    std::uint64_t downloaded;
    std::uint64_t total;
  };

  // The "cache-download-progress" payloads, each written with its keys in alphabetical order.
  std::vector<Progress> progress_events() const {
    std::vector<Progress> seen;
    for (const auto& event : events.events_named("cache-download-progress")) {
      Progress progress{event.payload["percentage"].get<std::uint32_t>(),
                        event.payload["downloaded"].get<std::uint64_t>(), event.payload["total"].get<std::uint64_t>()};
      // Rebuilding the text from the three values rules out a fourth key and a fractional number:
      // a percentage of 50.0 would read as 50 but print as 50.0.
      EXPECT_EQ(event.payload.dump(), R"({"downloaded":)" + std::to_string(progress.downloaded) + R"(,"percentage":)" +
                                          std::to_string(progress.percentage) + R"(,"total":)" +
                                          std::to_string(progress.total) + "}");
      seen.push_back(progress);
    }
    return seen;
  }

  // The check has its own limit, so a test can shorten the transfer's without touching the step
  // that leads to it.
  CacheDownloadTiming timing{.check = {.request_timeout = 5s}, .request_timeout = 10s};
};

TEST_F(CacheDownloadTest, CompleteCacheIsKeptWithoutFetchingTheArchive) {
  peer.respond("/cache.zip", PeerResponse::file(archive_with_entries(3)));
  fill_cache(3);
  EXPECT_EQ(download(), "Cache đã tồn tại và hợp lệ tại: " + cache_folder().string());
  for (const auto& request : peer.requests()) {
    // The check itself may read the tail with a ranged GET; only a GET without Range fetches the
    // archive.
    EXPECT_TRUE(request.method == "HEAD" || request.header("Range")) << "the whole archive was asked for";
  }
  EXPECT_TRUE(events.events().empty());
}

TEST_F(CacheDownloadTest, ArchiveReplacesTheOldCacheWithEventsInOrder) {
  old_cache_needing_download();
  test::ZipWriter zip;
  for (int i = 0; i < 12; ++i) zip.add_file("models/m" + std::to_string(i) + ".dff", "model", test::ZipMethod::deflate);
  peer.respond("GET", "/cache.zip", PeerResponse::file(zip.finish()));

  EXPECT_EQ(download(), "Cache đã được tải thành công tại: " + cache_folder().string());

  std::set<std::string> expected;
  for (int i = 0; i < 12; ++i) expected.insert("models/m" + std::to_string(i) + ".dff");
  // An exact match: old files missing from the archive must be gone, not merged with the new ones.
  EXPECT_EQ(files_below(cache_folder()), expected);
  EXPECT_THAT(strays_in_root(), IsEmpty());

  std::vector<std::string> names = event_names(events);
  std::erase(names, "cache-download-progress");
  EXPECT_THAT(names, ElementsAre("cache-extract-start", "extract-progress", "extract-progress",
                                 "cache-extract-complete", "cache-download-complete"));
  auto all = events.events();
  EXPECT_EQ(all.front().name, "cache-download-progress");
  EXPECT_EQ(events.events_named("cache-extract-start")[0].payload.dump(),
            R"({"message":"Đang giải nén cache.zip..."})");
  EXPECT_EQ(events.events_named("cache-extract-complete")[0].payload.dump(),
            R"({"message":"Giải nén cache hoàn tất!"})");
  EXPECT_EQ(events.events_named("cache-download-complete")[0].payload.dump(),
            R"({"message":"Cache đã được tải và giải nén thành công!"})");
}

TEST_F(CacheDownloadTest, ServerWithoutArchiveLeavesTheOldCache) {
  old_cache_needing_download();
  peer.respond("GET", "/cache.zip", {.status = 404});
  // A 404 counts as a success with a message of its own, unlike the 500 among the failed transfers
  // below.
  EXPECT_EQ(download(), "Server không cung cấp cache, player sẽ tải cache trong game");
  expect_old_cache_untouched();
  EXPECT_TRUE(events.events().empty());
}

TEST_F(CacheDownloadTest, ServerWithoutArchiveAndNoCacheLeavesAnEmptyFolder) {
  peer.respond("/cache.zip", {.status = 404});
  EXPECT_EQ(download(), "Server không cung cấp cache, player sẽ tải cache trong game");
  EXPECT_TRUE(fs::is_directory(cache_folder()));
  EXPECT_THAT(files_below(cache_folder()), IsEmpty());
  EXPECT_EQ(peer.request_count(), 1u);  // an empty folder is incomplete without asking
}

TEST_F(CacheDownloadTest, FailedTransfersLeaveTheOldCacheUntouched) {
  struct Case {
    std::string name;
    PeerResponse response;
    std::string expected_start;
  };
  const std::string archive = archive_with_entries(20);
  const std::vector<Case> cases = {
      {"error status", {.status = 500}, "Server trả về lỗi khi download cache: 500 Internal Server Error"},
      {"stalled body", {.body = archive, .stall = PeerStall{.after_bytes = 100}}, "Lỗi download chunk: "},
      {"cut body", {.body = archive, .close_after_bytes = 100}, "Lỗi download chunk: "},
      {"no answer", {.close_before_head = true}, "Không thể download cache: "},
  };
  // The stalled body ends only by this limit; the fixture's default would make that case wait 10
  // seconds.
  timing.request_timeout = 500ms;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    peer.respond("GET", "/cache.zip", test_case.response);
    old_cache_needing_download();
    auto answer = download();
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), StartsWith(test_case.expected_start));
    expect_old_cache_untouched();
    // Each also accepts an empty list, which fits the cases that fail before a body byte arrives;
    // what it forbids is an extraction event.
    EXPECT_THAT(event_names(events), ::testing::Each(std::string("cache-download-progress")));
    events.clear();
  }
}

TEST_F(CacheDownloadTest, UnreachableServerLeavesTheOldCacheUntouched) {
  // No answer is scripted, as the address used is not the peer's: the check falls back on the
  // local count, 3 is below 5, and the transfer then fails by itself.
  fill_cache(3);
  auto answer = download("http://127.0.0.1:" + std::to_string(test::HttpPeer::refused_port()) + "/cache.zip");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Không thể download cache: "));
  expect_old_cache_untouched();
}

TEST_F(CacheDownloadTest, AnArchiveThatCannotBeExtractedLeavesTheOldCacheUntouched) {
  test::ZipWriter torn;  // its third entry fails its CRC after two were written
  torn.add_file("a.txt", "first");
  torn.add_file("b.txt", "second");
  // The stored CRC of 1 does not match the content, which shows only once the entry has been read,
  // so a.txt and b.txt are already extracted by then.
  torn.add({.name = "c.txt", .content = "third", .crc = 1});
  struct Case {
    std::string name;
    std::string archive;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"not a zip archive", "this is not a zip archive",
       "Lỗi giải nén cache: Không thể đọc file zip (có thể bị hỏng): "},
      {"an entry that fails its check", torn.finish(), "Lỗi giải nén cache: Không thể ghi nội dung vào file "},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    old_cache_needing_download();
    peer.respond("GET", "/cache.zip", PeerResponse::file(test_case.archive));
    auto answer = download();
    ASSERT_FALSE(answer);
    EXPECT_THAT(answer.error(), StartsWith(test_case.expected_start));
    expect_old_cache_untouched();
    // The start event comes even for a file that is no zip archive, and nothing may follow it
    // after a failure.
    EXPECT_EQ(event_names(events).back(), "cache-extract-start");
    events.clear();
  }
}

TEST_F(CacheDownloadTest, AnEndlessBodyIsCutAtTheCapWhateverLengthItAnnounces) {
  timing.size_cap = 64 * 1024;
  // About three times the cap of 65,536 bytes, so the cap stops both transfers before the body
  // runs out.
  const std::string body(200'000, 'z');
  struct Case {
    const char* name;
    PeerResponse response;
  };
  const Case cases[] = {
      {"no length", {.body = body, .framing = BodyFraming::until_close}},
      // An announced length larger than the cap never raises it.
      {"a terabyte announced",
       {.headers = {{"Content-Length", "1099511627776"}}, .body = body, .close_after_bytes = body.size()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    old_cache_needing_download();
    peer.respond("GET", "/cache.zip", c.response);
    auto answer = download();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Lỗi download chunk: response body exceeds 65536 bytes");
    expect_old_cache_untouched();
  }
}

TEST_F(CacheDownloadTest, WhatAKilledRunLeftBesideTheFolderIsTakenOver) {
  old_cache_needing_download();
  const std::string folder_name = cache_folder().filename().string();
  test::write_file(root() / ("." + folder_name + ".cache.zip.part"), std::string(50'000, 'k'));
  test::write_file(root() / ("." + folder_name + ".cache.zip.63f4e311.part"), std::string(50'000, 'k'));
  test::write_file(root() / ("." + folder_name + ".part") / "half.bin", "half extracted");
  test::write_file(root() / ("." + folder_name + ".old") / "old.bin", "set aside");
  peer.respond("GET", "/cache.zip", PeerResponse::file(archive_with_entries(2)));
  ASSERT_TRUE(download());
  // half.bin must not show up: staging has to start empty, or the swap would carry stale files
  // into the cache.
  EXPECT_EQ(files_below(cache_folder()), (std::set<std::string>{"entry0.txt", "entry1.txt"}));
  EXPECT_THAT(strays_in_root(), IsEmpty());
}

TEST_F(CacheDownloadTest, ACacheFolderThatHoldsAMountIsNotReplaced) {
  old_cache_needing_download();
  peer.respond("GET", "/cache.zip", PeerResponse::file(archive_with_entries(2)));
  const fs::path mount_point = cache_folder() / "shared";
  // The text returned here comes back as the first of run.lines, and the helper adds "kept" after
  // it. The prefix keeps a success from being taken for an error text.
  auto run = with_disk_mounted_at(mount_point, [&] {
    auto answer = download();
    return answer ? "success: " + *answer : answer.error();
  });
  if (!run.skipped.empty()) GTEST_SKIP() << "no mount can be made here: " << run.skipped;
  EXPECT_EQ(run.lines, (std::vector<std::string>{mount_refusal("Không thể tạo thư mục cache: ", mount_point), "kept"}));
  expect_old_cache_untouched();
  // After the failed HEAD the check sends no ranged GET, so any GET here would be for the archive;
  // the mount has to be noticed before the transfer.
  for (const auto& request : peer.requests()) EXPECT_NE(request.method, "GET") << "the archive was fetched";
}

TEST_F(CacheDownloadTest, AMountInsideALeftoverStagingFolderIsNeverEmptied) {
  old_cache_needing_download();
  peer.respond("GET", "/cache.zip", PeerResponse::file(archive_with_entries(2)));
  const fs::path leftover = root() / ("." + cache_folder().filename().string() + ".part");
  test::write_file(leftover / "half.bin", "half extracted");
  auto run = with_disk_mounted_at(leftover / "shared", [&] {
    auto answer = download();
    return answer ? "success" : answer.error();
  });
  if (!run.skipped.empty()) GTEST_SKIP() << "no mount can be made here: " << run.skipped;
  EXPECT_EQ(run.lines, (std::vector<std::string>{"success", "kept"}));
  // Strays are not checked here, because the leftover that holds the mount does not have to be
  // gone.
  EXPECT_EQ(files_below(cache_folder()), (std::set<std::string>{"entry0.txt", "entry1.txt"}));
}

TEST_F(CacheDownloadTest, FolderThatCannotBeCreatedFails) {
  test::write_file(root(), "a file where the cache root belongs");
  auto answer = download();
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Không thể tạo thư mục cache: "));
  EXPECT_THAT(answer.error(), HasSubstr("(os error "));
}

TEST_F(CacheDownloadTest, ProgressComesOncePerWholePercent) {
  test::ZipWriter zip;
  zip.add_file("big.img", std::string(10'485'760, 'b'));
  const std::string archive = zip.finish();
  // A 64 KiB chunk is about 0.6 percent of 10 MiB, so no whole percent is jumped over and all 100
  // events can come. No cache folder exists yet, so the download starts without a check request.
  peer.respond("/cache.zip", {.body = archive, .chunk_size = 64 * 1024});
  ASSERT_TRUE(download());

  auto progress = progress_events();
  ASSERT_EQ(progress.size(), 100u);
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_EQ(progress[i].percentage, i + 1);
    EXPECT_EQ(progress[i].total, archive.size());
  }
  EXPECT_EQ(progress.back().downloaded, archive.size());
}

TEST_F(CacheDownloadTest, WithoutLengthProgressComesEveryMebibyteOnly) {
  test::ZipWriter zip;
  zip.add_file("big.img", std::string(3'600'000, 'b'));
  peer.respond("/cache.zip", {.body = zip.finish(), .framing = BodyFraming::chunked});
  ASSERT_TRUE(download());

  auto progress = progress_events();
  // 3,600,000 / 1,048,576 is about 3.4, so three marks are passed and the remaining 454,000 bytes
  // or so bring no event.
  ASSERT_EQ(progress.size(), 3u);
  std::uint64_t previous = 0;
  for (const auto& event : progress) {
    EXPECT_EQ(event.percentage, 0u);
    EXPECT_EQ(event.total, 0u);
    // At least, not exactly, because a mark is noticed only when the chunk that crosses it has
    // arrived.
    EXPECT_GE(event.downloaded - previous, 1'048'576u);
    previous = event.downloaded;
  }
}

}  // namespace
}  // namespace orlek::game
