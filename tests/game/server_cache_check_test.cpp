/*
 * Compares the number of files in a local cache folder with the entry count a server declares for
 * its archive. An empty or missing folder settles the answer at once; otherwise a HEAD gives the
 * archive's length and a ranged GET its tail, where the zip end record holds the count. Without
 * ranges an estimate from the length stands in, and when that fails too the local count alone
 * decides. Several tests fill the folder just below a limit and then up to it, to see the verdict
 * turn.
 */
#include "game/server_cache_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "server_cache_test_support.hpp"

namespace orlek::game {
namespace {

using namespace cache_test;
using test::PeerResponse;
using test::PeerStall;

class CacheCheckTest : public ServerCacheTest {
 protected:
  std::expected<bool, std::string> check(std::string url = "") {
    if (url.empty()) url = archive_url();
    return check_samp_cache_integrity({url, std::string(server_ip), server_port, root().string()}, http, timing);
  }

  CacheCheckTiming timing{.request_timeout = 5s};
};

TEST_F(CacheCheckTest, MissingOrEmptyFolderIsIncompleteWithoutAnyRequest) {
  // The peer is ready with a one-entry archive, so the request count of 0 shows that the folder
  // alone decided. Folders inside it do not count as files.
  peer.respond("/cache.zip", PeerResponse::file(archive_with_entries(1)));
  EXPECT_EQ(check(), false);
  fs::create_directories(cache_folder() / "empty/sub");
  EXPECT_EQ(check(), false);
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(CacheCheckTest, EndRecordCountDecidesAndOnlyTheLastKilobyteIsAsked) {
  const std::string archive = archive_with_entries(12);
  // A shorter archive would make size() - 1024 wrap around below, as the sizes are unsigned.
  ASSERT_GT(archive.size(), 1024u);
  peer.respond("/cache.zip", PeerResponse::file(archive));
  fill_cache(11);
  EXPECT_EQ(check(), false);
  fill_cache(12);
  EXPECT_EQ(check(), true);

  auto requests = peer.requests();
  // Two checks of two requests each. Range ends are inclusive: an archive of 1,500 bytes is asked
  // for 476-1499, exactly 1,024 bytes.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].header("Range"),
            "bytes=" + std::to_string(archive.size() - 1024) + "-" + std::to_string(archive.size() - 1));
}

TEST_F(CacheCheckTest, SmallArchiveIsAskedFromItsFirstByte) {
  const std::string archive = archive_with_entries(2);
  ASSERT_LT(archive.size(), 1024u);
  peer.respond("/cache.zip", PeerResponse::file(archive));
  fill_cache(2);
  EXPECT_EQ(check(), true);
  EXPECT_EQ(peer.requests().at(1).header("Range"), "bytes=0-" + std::to_string(archive.size() - 1));
}

TEST_F(CacheCheckTest, ArchiveDeclaringNoEntriesNeverMakesTheCacheComplete) {
  peer.respond("/cache.zip", PeerResponse::file(test::ZipWriter().finish()));
  // Any local count reaches 0, so a plain comparison would call these 30 files complete.
  fill_cache(30);
  EXPECT_EQ(check(), false);
}

TEST_F(CacheCheckTest, AnswerLongerThanAskedStillYieldsTheEndRecord) {
  // 200 with a Content-Range but the whole archive: only its tail is kept, and the record is in it.
  std::string archive = archive_with_entries(3);
  // The offsets stored in the archive are now 200,000 too low, which does not matter here because
  // the verdict rests on the count in the end record.
  archive.insert(0, std::string(200'000, 'x'));
  peer.respond("HEAD", "/cache.zip", PeerResponse::file(archive));
  peer.respond("GET", "/cache.zip",
               {.headers = {{"Content-Range",
                             "bytes 0-" + std::to_string(archive.size() - 1) + "/" + std::to_string(archive.size())}},
                .body = archive});
  fill_cache(2);
  EXPECT_EQ(check(), false);
  // Three files pass only when the record was read: the fallback asks for 5 and the estimate for
  // at least 10.
  fill_cache(3);
  EXPECT_EQ(check(), true);
}

TEST_F(CacheCheckTest, ServerWithoutRangesGivesTheEstimateAndIsNotReadToTheEnd) {
  // The body stalls after its first byte and never goes on: only a client that stops after the head
  // gets past it before the time-out, which would otherwise bring the fallback verdict (7 >= 5).
  peer.respond("/cache.zip", {.body = std::string(400'000, 'z'), .stall = PeerStall{.after_bytes = 1}});
  timing.request_timeout = 3s;
  fill_cache(7);
  EXPECT_EQ(check(), false);  // estimate 400,000 / 50,000 = 8, raised to 10
  fill_cache(10);
  EXPECT_EQ(check(), true);
}

TEST_F(CacheCheckTest, UnsatisfiableRangeGivesTheEstimate) {
  // The 416 brings no tail, so the length from HEAD is divided: 1,000,000 / 50,000 = 20. The
  // fallback would accept 19 files, so the first verdict shows the estimate was used.
  peer.respond("HEAD", "/cache.zip", {.body = std::string(1'000'000, 'z')});
  peer.respond("GET", "/cache.zip", {.status = 416});
  fill_cache(19);
  EXPECT_EQ(check(), false);  // estimate 20
  fill_cache(20);
  EXPECT_EQ(check(), true);
}

struct FallbackCase {
  std::string name;
  PeerResponse head;
  // The answer to the range request when it differs from the one to HEAD.
  std::optional<PeerResponse> get;
  std::size_t local_files;
  bool expected;
};

// A 404 means there is no archive, so even 1 or 2 files are enough; the other cases leave the
// count unknown and need 5.
TEST_F(CacheCheckTest, UnknownRemoteCountFallsBackOnTheLocalCount) {
  // An end record keeps its entry count at offset 10, so 9 bytes stop short of it. The digits are
  // a separate literal because the \x06 escape would otherwise swallow them.
  const std::string torn_record = std::string(100, 'a') + "PK\x05\x06" + "12345";  // 9 bytes from the signature
  const std::vector<FallbackCase> cases = {
      {"head 404, 2 files", {.status = 404}, std::nullopt, 2, true},
      {"head 500, 4 files", {.status = 500}, std::nullopt, 4, false},
      {"head 500, 5 files", {.status = 500}, std::nullopt, 5, true},
      {"range 404, 1 file", {.body = "x"}, PeerResponse{.status = 404}, 1, true},
      {"range 503, 4 files", {.body = "x"}, PeerResponse{.status = 503}, 4, false},
      {"no length on head, 4 files", {.body = "x", .head_without_length = true}, std::nullopt, 4, false},
      {"no length on head, 5 files", {.body = "x", .head_without_length = true}, std::nullopt, 5, true},
      {"length 0, 4 files", {}, std::nullopt, 4, false},
      {"signature too close to the end, 4 files", PeerResponse::file(torn_record), std::nullopt, 4, false},
      {"signature too close to the end, 5 files", PeerResponse::file(torn_record), std::nullopt, 5, true},
      {"no signature, 5 files", PeerResponse::file(std::string(3000, 'q')), std::nullopt, 5, true},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Files from the turn before would raise the count: the 5 of one case would make a later case
    // with 4 pass.
    fs::remove_all(cache_folder());
    fill_cache(test_case.local_files);
    test::HttpPeer server;
    server.respond("/cache.zip", test_case.head);
    if (test_case.get) server.respond("GET", "/cache.zip", *test_case.get);
    EXPECT_EQ(check(server.url("/cache.zip")), test_case.expected);
  }
}

TEST_F(CacheCheckTest, NoArchiveIsDecidedByTheStatusNotByTheText) {
  // The failure text quotes the address, which holds "404"; the archive is not known to be missing,
  // so 2 files are too few.
  fill_cache(2);
  EXPECT_EQ(check("ftp://127.0.0.1/404/cache.zip"), false);
  EXPECT_EQ(check("http://127.0.0.1:" + std::to_string(test::HttpPeer::refused_port()) + "/404.zip"), false);
}

TEST_F(CacheCheckTest, WithoutRootOrHomeTheCommandFails) {
  auto answer = check_samp_cache_integrity({archive_url(), std::string(server_ip), server_port, std::nullopt}, http,
                                           timing, no_home);
  EXPECT_EQ(answer, std::unexpected(std::string("Không tìm thấy thư mục home")));
}

TEST_F(CacheCheckTest, HomeFolderHoldsTheCacheWhenNoRootIsGiven) {
  peer.respond("/cache.zip", PeerResponse::file(archive_with_entries(1)));
  const fs::path home = temp.path() / "home";
  // One file against one entry, so the check can succeed only by finding this folder. Its last
  // part has to match server_ip and server_port.
  test::write_file(home / "Documents/GTA San Andreas User Files/SAMP/cache/127.0.0.1.7777/a.txt", "a");
  auto env = [&](std::string_view name) -> std::optional<std::string> {
    if (name == "USERPROFILE") return home.string();
    return std::nullopt;
  };
  EXPECT_EQ(
      check_samp_cache_integrity({archive_url(), std::string(server_ip), server_port, std::nullopt}, http, timing, env),
      true);
}

TEST(CountCacheFilesTest, CountsRegularFilesAtAnyDepthButNoLinksOrFolders) {
  test::TempFolder temp;
  const fs::path folder = temp / "c";
  test::write_file(folder / "a.txt", "a");
  test::write_file(folder / "x/y/z/b.txt", "b");
  fs::create_directories(folder / "empty");
  test::write_file(temp / "outside/many1", "1");
  test::write_file(temp / "outside/many2", "2");
  fs::create_directory_symlink(temp / "outside", folder / "linked");
  fs::create_symlink(folder / "a.txt", folder / "a-link.txt");
  // These are a.txt and b.txt; following the two links would add many1, many2 and a-link.txt and
  // give 5.
  EXPECT_EQ(count_cache_files(folder), 2u);
  EXPECT_EQ(count_cache_files(temp / "missing"), 0u);
}

TEST(CacheEstimateRuleTest, OneEntryPer50000BytesAndAtLeastTen) {
  EXPECT_EQ(cache_estimate_rule(1), 10u);
  EXPECT_EQ(cache_estimate_rule(400'000), 10u);
  EXPECT_EQ(cache_estimate_rule(1'000'000), 20u);
  // The division drops the remainder: 1,049,999 / 50,000 gives 20, and one byte more would give
  // 21.
  EXPECT_EQ(cache_estimate_rule(1'049'999), 20u);
}

}  // namespace
}  // namespace orlek::game
