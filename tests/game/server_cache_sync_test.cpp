/*
 * Runs smart_cache_download against a loopback HTTP server and a temporary cache root, and judges
 * each run by the answer text, the files on disk, the requests the server saw and the recorded
 * events. The file count set up by fill_cache picks the path: below fifty the archive replaces the
 * folder; from fifty on, a given integrity document is checked entry by entry, and without one a
 * quick check against the archive runs. Responses have to be registered before the sync call that
 * needs them. The request log and the event sink add up over several syncs in one test.
 */
#include "game/server_cache_sync.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "game/server_cache_check.hpp"
#include "game/server_cache_download.hpp"
#include "server_cache_test_support.hpp"

namespace orlek::game {
namespace {

using namespace cache_test;
using test::PeerResponse;
using test::PeerStall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// GoogleTest builds a new fixture object for each test, so a test may change timing or the folder
// without affecting the next one.
class CacheSyncTest : public ServerCacheTest {
 protected:
  // The answer compares equal to a plain string only when it holds a value, so an EXPECT_EQ
  // against text also proves success. A failure has to be compared with std::unexpected or read
  // through error().
  std::expected<std::string, std::string> sync(std::optional<std::string> integrity_url) {
    return smart_cache_download(
        {archive_url(), std::move(integrity_url), std::string(server_ip), server_port, root().string()}, events, http,
        timing);
  }
  // Publishes the document before the command runs. A second call in the same test replaces the
  // document served at this address.
  std::expected<std::string, std::string> sync_with_document(const std::string& document) {
    peer.respond("/integrity.json", {.body = document});
    return sync(peer.url("/integrity.json"));
  }

  // The paths asked for under /files/, in order.
  std::vector<std::string> fetched_paths() const {
    std::vector<std::string> paths;
    for (const auto& request : peer.requests()) {
      // "/files/" is seven characters long, so "/files/new/missing.txt" becomes "new/missing.txt".
      // Requests for the document or the archive are left out.
      if (request.target.starts_with("/files/")) paths.push_back(request.target.substr(7));
    }
    return paths;
  }

  // Ends without a slash, so a document that wants one has to add it itself.
  std::string base() const { return peer.url("/files"); }

  // These are upper bounds, not delays: a run against a responsive server ends long before them.
  // Tests that make the server stall shorten the one limit they need to 300 ms before calling
  // sync.
  CacheSyncTiming timing{.archive = {.check = {.request_timeout = 5s}, .request_timeout = 10s},
                         .request_timeout = 10s,
                         .file_time_limit = 5s};
};

// 49 is the highest count that still takes the archive path. A document address is passed although
// no document is registered, so the single logged request proves that the count is looked at
// first.
TEST_F(CacheSyncTest, FewerThanFiftyFilesAreReplacedFromTheArchive) {
  fill_cache(49);
  peer.respond("/cache.zip", PeerResponse::file(archive_with_entries(2)));
  EXPECT_EQ(sync(peer.url("/integrity.json")), "Cache đã được tải thành công tại: " + cache_folder().string());
  // Comparing the whole set shows a replacement, not a merge: the 49 old files are gone and just
  // the two archive entries remain.
  EXPECT_EQ(files_below(cache_folder()), (std::set<std::string>{"entry0.txt", "entry1.txt"}));
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 1u);  // neither the document nor a completeness check
  EXPECT_EQ(requests[0].target, "/cache.zip");
  // The archive is asked for in one plain request, not in byte ranges.
  EXPECT_FALSE(requests[0].header("Range"));
  EXPECT_THAT(strays_in_root(), IsEmpty());
}

// Replacing the folder means deleting what is in it, and that would reach through the mount into
// another disk. The command has to refuse before it removes the old files or the mounted ones.
TEST_F(CacheSyncTest, ASmallCacheThatHoldsAMountIsNotReplaced) {
  fill_cache(3);
  peer.respond("/cache.zip", PeerResponse::file(archive_with_entries(2)));
  const fs::path mount_point = cache_folder() / "shared";
  auto run = with_disk_mounted_at(mount_point, [&] {
    auto answer = sync(peer.url("/integrity.json"));
    // The prefix keeps an unexpected success from looking like the refusal text compared below.
    return answer ? "success: " + *answer : answer.error();
  });
  if (!run.skipped.empty()) GTEST_SKIP() << "no mount can be made here: " << run.skipped;
  // The second line is the content of keep.dat, read while the disk is still mounted, so "kept"
  // proves that the mounted content survived the refusal.
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{mount_refusal("Không thể tạo lại thư mục cache: ", mount_point), "kept"}));
  // Outside the private mount namespace "shared" is an empty folder, and files_below lists regular
  // files, so the three old files are the whole set.
  EXPECT_EQ(files_below(cache_folder()), (std::set<std::string>{"old0.bin", "models/old1.bin", "old2.bin"}));
}

// The old folder may go only once a complete archive has arrived. A transfer that breaks off must
// leave the three files as they were and no partial download in the root.
TEST_F(CacheSyncTest, SmallCacheStaysWhenTheArchiveDoesNotArrive) {
  fill_cache(3);
  timing.archive.request_timeout = 300ms;
  // The server sends 10 bytes and then goes silent, so the 300 ms limit is what ends the request.
  peer.respond("/cache.zip", {.body = archive_with_entries(5), .stall = PeerStall{.after_bytes = 10}});
  auto answer = sync(std::nullopt);
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Lỗi download chunk: "));
  EXPECT_EQ(files_below(cache_folder()), (std::set<std::string>{"old0.bin", "models/old1.bin", "old2.bin"}));
  EXPECT_THAT(strays_in_root(), IsEmpty());

  // A 404 means that the server offers no archive. It is answered as a success with its own text,
  // unlike the broken transfer above, and the small cache stays.
  peer.respond("/cache.zip", {.status = 404});
  EXPECT_EQ(sync(std::nullopt), "Server không cung cấp cache, player sẽ tải cache trong game");
  EXPECT_EQ(files_below(cache_folder()).size(), 3u);
}

// Fifty is the lowest count that keeps the folder. The cached names (old0.bin and so on) and the
// archive names (entry0.txt and so on) have nothing in common, so names do not matter to the quick
// check: 50 files pass against 50 entries and fall short of 51.
TEST_F(CacheSyncTest, FiftyFilesWithoutDocumentRunTheQuickCheck) {
  fill_cache(50);
  peer.respond("/cache.zip", PeerResponse::file(archive_with_entries(50)));
  EXPECT_EQ(sync(std::nullopt), "Cache đã đầy đủ và hợp lệ");
  peer.respond("/cache.zip", PeerResponse::file(archive_with_entries(51)));
  // Falling short is still a success: nothing is downloaded or replaced, and no event is sent.
  EXPECT_EQ(sync(std::nullopt), "Cache có thể thiếu một số file, nhưng vẫn có thể sử dụng được");
  EXPECT_EQ(files_below(cache_folder()).size(), 50u);
  EXPECT_TRUE(events.events().empty());
}

// Nine entries cover the outcomes of the file check. Three pass, two point outside the folder and
// are skipped, and four are fetched: one for its wrong size and three because they are absent.
TEST_F(CacheSyncTest, FiftyFilesWithDocumentAreCheckedFileByFile) {
  fill_cache(50);
  test::write_file(cache_folder() / "right.txt", "12345");
  test::write_file(cache_folder() / "wrong.txt", "123");
  // Size is the only thing compared for a file already present, so five other bytes still pass for
  // a listed size of 5.
  test::write_file(cache_folder() / "same-size.txt", "aaaaa");
  // A listed size of -1 is not usable as a size, so the presence of the file is enough.
  test::write_file(cache_folder() / "any-size.txt", "whatever");
  peer.respond("/files/wrong.txt", {.body = "fixed"});
  peer.respond("/files/new/missing.txt", {.body = "new file"});
  peer.respond("/files/B.txt", {.body = "upper"});
  // A "\\" in a path is a separator in the address too, as a browser sends it.
  peer.respond("/files/sub/win.txt", {.body = "windows path"});

  // The raw string hands "\\" to the JSON parser, which reads one backslash. An entry that is not
  // an object, or whose size is 1.5, counts as a file without a known size: "upper" is accepted
  // with its five bytes.
  const std::string document = R"({
    "cacheBaseUrl": ")" + base() +
                               R"(/",
    "files": {
      "right.txt": {"size": 5},
      "wrong.txt": {"size": 5},
      "same-size.txt": {"size": 5},
      "any-size.txt": {"size": -1},
      "new/missing.txt": {"size": 8},
      "../escape.txt": {"size": 1},
      "/etc/absolute.txt": {},
      "sub\\win.txt": "not an object",
      "B.txt": {"size": 1.5}
    }})";
  EXPECT_EQ(sync_with_document(document), "Đã tải thành công 4/4 file(s) cache thiếu");

  // Ascending byte order: "../escape.txt" < "/etc/absolute.txt" < "B.txt" < "any-size.txt" < …
  EXPECT_THAT(fetched_paths(), ElementsAre("B.txt", "new/missing.txt", "sub/win.txt", "wrong.txt"));
  EXPECT_EQ(test::read_file(cache_folder() / "wrong.txt"), "fixed");
  EXPECT_EQ(test::read_file(cache_folder() / "new/missing.txt"), "new file");
  EXPECT_EQ(test::read_file(cache_folder() / "sub/win.txt"), "windows path");
  EXPECT_EQ(test::read_file(cache_folder() / "same-size.txt"), "aaaaa");
  // From the server's folder "../escape.txt" would land in the root. The folder above the root is
  // checked as well, in case the path were resolved from the root instead.
  EXPECT_FALSE(fs::exists(root() / "escape.txt"));
  EXPECT_FALSE(fs::exists(temp.path() / "escape.txt"));
  EXPECT_THAT(strays_in_root(), IsEmpty());

  // Nine entries give one check progress event, at the end, and the four fetches give one sync
  // progress event each.
  EXPECT_THAT(event_names(events),
              ElementsAre("cache-check-start", "cache-check-progress", "cache-check-complete", "cache-sync-progress",
                          "cache-sync-progress", "cache-sync-progress", "cache-sync-progress", "cache-sync-complete"));
  auto all = events.events();
  EXPECT_EQ(all[0].payload.dump(), R"({"message":"Bắt đầu kiểm tra tính toàn vẹn cache","total_files":9})");
  // The skipped paths still count as checked, so the total stays 9. "wrong.txt" is the current
  // file because it sorts last.
  EXPECT_EQ(all[1].payload.dump(),
            R"({"checked":9,"current_file":"wrong.txt","message":"Kiểm tra file cache 9/9","progress":100,"total":9})");
  EXPECT_EQ(
      all[2].payload.dump(),
      R"({"message":"Hoàn thành kiểm tra: 3 file thiếu, 1 file sai","mismatched_files":1,"missing_files":3,"total_to_download":4})");
  // One of four files is 25 percent; the fourth, at index 6, brings it to 100.
  EXPECT_EQ(all[3].payload.dump(), R"({"current_file":"B.txt","downloaded":1,"progress":25,"total":4})");
  EXPECT_EQ(all[6].payload.dump(), R"({"current_file":"wrong.txt","downloaded":4,"progress":100,"total":4})");
  EXPECT_EQ(all[7].payload.dump(), R"({"downloaded":4,"success":true,"total":4})");
}

// A fetch into a folder also clears abandoned staging files there. Folders that receive no file in
// this run are left alone.
TEST_F(CacheSyncTest, OrphanStagingFilesBesideTheFetchedFilesAreReclaimed) {
  fill_cache(50);
  // The name is the target's own, with a dot in front and an eight-digit tag and ".part" behind.
  test::write_file(cache_folder() / "new/.missing.txt.63f4e311.part", std::string(100'000, 'k'));
  test::write_file(cache_folder() / "models/.old9.bin.part", "no file of this folder is fetched");
  peer.respond("/files/new/missing.txt", {.body = "new file"});
  const std::string document = R"({"cacheBaseUrl": ")" + base() + R"(", "files": {"new/missing.txt": {}}})";
  EXPECT_EQ(sync_with_document(document), "Đã tải thành công 1/1 file(s) cache thiếu");
  EXPECT_EQ(files_below(cache_folder() / "new"), std::set<std::string>{"missing.txt"});
  EXPECT_TRUE(fs::exists(cache_folder() / "models/.old9.bin.part"));
}

TEST_F(CacheSyncTest, BaseWithOrWithoutFinalSlashGivesTheSameAddress) {
  fill_cache(50);
  peer.respond("/files/a.txt", {.body = "a"});
  for (const std::string& document : {R"({"cacheBaseUrl": ")" + base() + R"(", "files": {"a.txt": {}}})",
                                      R"({"cacheBaseUrl": ")" + base() + R"(/", "files": {"a.txt": {}}})"}) {
    // The second round needs this: a.txt would otherwise be present without a listed size, pass
    // the check and not be fetched. In the first round there is nothing to remove, which
    // fs::remove accepts.
    fs::remove(cache_folder() / "a.txt");
    EXPECT_EQ(sync_with_document(document), "Đã tải thành công 1/1 file(s) cache thiếu");
  }
  // A doubled slash would have asked for "/files//a.txt", and this list would then show "/a.txt".
  EXPECT_THAT(fetched_paths(), ElementsAre("a.txt", "a.txt"));
}

// A base that is not a string counts as absent. The file path is then appended to the archive
// address, which gives /cache.zip/a.txt.
TEST_F(CacheSyncTest, MissingBaseFallsBackOnTheArchiveAddress) {
  fill_cache(50);
  peer.respond("/cache.zip/a.txt", {.body = "a"});
  EXPECT_EQ(sync_with_document(R"({"cacheBaseUrl": 7, "files": {"a.txt": {}}})"),
            "Đã tải thành công 1/1 file(s) cache thiếu");
  EXPECT_EQ(test::read_file(cache_folder() / "a.txt"), "a");
}

// 23 entries end between two multiples of ten and need a closing event. 20 entries end on a
// multiple, where the closing event must not come twice.
TEST_F(CacheSyncTest, CheckProgressComesEveryTenEntriesAndAtTheEnd) {
  for (std::size_t count : {23u, 20u}) {
    SCOPED_TRACE(count);
    // Both the folder and the event sink outlive a round, so each is emptied before the next
    // count.
    fs::remove_all(cache_folder());
    fill_cache(50);
    events.clear();
    std::string files;
    for (std::size_t i = 0; i < count; ++i) {
      // Each file holds one byte and is listed with size 1, so nothing has to be fetched. That is
      // why the document can do without a base address.
      std::string name = "f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt";
      test::write_file(cache_folder() / name, "x");
      files += (i ? "," : "") + ("\"" + name + "\": {\"size\": 1}");
    }
    EXPECT_EQ(sync_with_document(R"({"files": {)" + files + "}}"), "Cache đã đầy đủ và chính xác");
    std::vector<std::uint64_t> checked;
    for (const auto& event : events.events_named("cache-check-progress")) {
      checked.push_back(event.payload["checked"].get<std::uint64_t>());
    }
    if (count == 23) {
      EXPECT_THAT(checked, ElementsAre(10, 20, 23));
      EXPECT_EQ(events.events_named("cache-check-progress")[0].payload["progress"], 43);  // 10 / 23, truncated
    } else {
      EXPECT_THAT(checked, ElementsAre(10, 20));
    }
    // With nothing to fetch no sync event follows, and the end of the check is the last event.
    EXPECT_EQ(event_names(events).back(), "cache-check-complete");
  }
}

// A document that cannot be used ends the run before the file check starts. A 404 is a success
// that keeps the current cache; another error status, unreadable JSON, a wrong shape or a failed
// connection is an error.
TEST_F(CacheSyncTest, DocumentFaultsAnswerBeforeAnyEvent) {
  struct Case {
    std::string name;
    PeerResponse response;
    std::expected<std::string, std::string> expected;
  };
  const std::vector<Case> cases = {
      {"404", {.status = 404}, "Server không cung cấp integrity data, sử dụng cache hiện tại"},
      {"500",
       {.status = 500},
       std::unexpected(std::string("Server trả về lỗi khi tải integrity data: 500 Internal Server Error"))},
      {"files as an array",
       {.body = R"({"files": ["a.txt"]})"},
       std::unexpected(std::string("Integrity data không có trường 'files' hoặc không đúng định dạng"))},
      {"no files",
       {.body = R"({"cacheBaseUrl": "x"})"},
       std::unexpected(std::string("Integrity data không có trường 'files' hoặc không đúng định dạng"))},
  };
  // One filling serves all the runs, because none of them may change the folder; the count at the
  // end confirms it.
  fill_cache(50);
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    peer.respond("/integrity.json", test_case.response);
    EXPECT_EQ(sync(peer.url("/integrity.json")), test_case.expected);
  }
  // The text breaks off inside an object. The answer has to carry the parser's position as well as
  // the fixed prefix.
  peer.respond("/integrity.json", {.body = "{\"files\": {"});
  auto answer = sync(peer.url("/integrity.json"));
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Không thể parse integrity data: "));
  EXPECT_THAT(answer.error(), ::testing::HasSubstr("at line 1 column"));

  // A refused connection gives no HTTP status, so its text differs from the one for a 500 answer.
  answer = sync("http://127.0.0.1:" + std::to_string(test::HttpPeer::refused_port()) + "/integrity.json");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Không thể tải integrity data: "));

  // The sink was not cleared in between, so this covers the six runs together.
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(files_below(cache_folder()).size(), 50u);
}

// One failed file does not stop the others. "broken.txt" and "gone.txt" have no response
// registered, "stalled.txt" stops after 3 of its 11 bytes, and "good.txt" succeeds between them in
// path order.
TEST_F(CacheSyncTest, FailedFilesAreCountedAndTheRunGoesOn) {
  fill_cache(50);
  timing.file_time_limit = 300ms;
  // Three bytes on disk against a listed 11 make this file a mismatch, so it is fetched although
  // it exists.
  test::write_file(cache_folder() / "stalled.txt", "old");
  peer.respond("/files/good.txt", {.body = "good"});
  peer.respond("/files/stalled.txt", {.body = "new content", .stall = PeerStall{.after_bytes = 3}});
  const std::string files = R"("broken.txt": {}, "good.txt": {}, "gone.txt": {}, "stalled.txt": {"size": 11})";
  EXPECT_EQ(sync_with_document(R"({"cacheBaseUrl": ")" + base() + R"(", "files": {)" + files + "}}"),
            "Đã tải thành công 1/4 file(s) cache thiếu");
  EXPECT_EQ(test::read_file(cache_folder() / "stalled.txt"), "old");  // a torn fetch never reaches the target
  EXPECT_FALSE(fs::exists(cache_folder() / "gone.txt"));
  EXPECT_EQ(test::read_file(cache_folder() / "good.txt"), "good");
  EXPECT_THAT(strays_in_root(), IsEmpty());
  auto complete = events.events_named("cache-sync-complete");
  ASSERT_EQ(complete.size(), 1u);
  // One fetched file is enough for success to be true; the difference between downloaded and total
  // shows the failures.
  EXPECT_EQ(complete[0].payload.dump(), R"({"downloaded":1,"success":true,"total":4})");
}

// A fetched body must have the listed length before it takes the target's name. Here 25,000 bytes
// fall short of 50,000 and 200,000 exceed it, while the unlisted file runs into the general cap.
TEST_F(CacheSyncTest, AFileOfAnotherSizeThanListedFailsAndIsNeverRenamed) {
  fill_cache(50);
  test::write_file(cache_folder() / "short.txt", "old");
  peer.respond("/files/short.txt", {.body = std::string(25'000, 's')});
  // With this framing the end of the body is the closing of the connection, so no length is
  // announced and the excess shows only while bytes arrive.
  peer.respond("/files/endless.txt", {.body = std::string(200'000, 'e'), .framing = test::BodyFraming::until_close});
  peer.respond("/files/unlisted.txt", {.body = std::string(100'000, 'u'), .framing = test::BodyFraming::until_close});
  peer.respond("/files/exact.txt", {.body = "12345"});
  // 65,536 bytes lie above the listed 50,000 and below the 100,000 of the unlisted file, so the
  // cap is what stops that one.
  timing.file_size_cap = 64 * 1024;
  const std::string files = R"("endless.txt": {"size": 50000}, "exact.txt": {"size": 5}, "short.txt": {"size": 50000},)"
                            R"("unlisted.txt": {})";
  EXPECT_EQ(sync_with_document(R"({"cacheBaseUrl": ")" + base() + R"(", "files": {)" + files + "}}"),
            "Đã tải thành công 1/4 file(s) cache thiếu");
  EXPECT_EQ(test::read_file(cache_folder() / "short.txt"), "old");
  EXPECT_FALSE(fs::exists(cache_folder() / "endless.txt"));
  EXPECT_FALSE(fs::exists(cache_folder() / "unlisted.txt"));
  EXPECT_EQ(test::read_file(cache_folder() / "exact.txt"), "12345");
  // Staging files lie beside their targets, where strays_in_root does not look, so the whole
  // folder is searched for names with a leading dot.
  for (const auto& entry : fs::recursive_directory_iterator(cache_folder())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path() << " was left behind";
  }
  auto complete = events.events_named("cache-sync-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].payload.dump(), R"({"downloaded":1,"success":true,"total":4})");
}

// Neither file has a response. The completion event is still sent, with success false, before the
// command answers with an error.
TEST_F(CacheSyncTest, NoFileFetchedFailsTheCommand) {
  fill_cache(50);
  EXPECT_EQ(sync_with_document(R"({"cacheBaseUrl": ")" + base() + R"(", "files": {"a": {}, "b": {}}})"),
            std::unexpected(std::string("Không thể tải được file cache nào")));
  auto complete = events.events_named("cache-sync-complete");
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].payload.dump(), R"({"downloaded":0,"success":false,"total":2})");
  // Progress counts attempts, so a failed file also sends its event.
  EXPECT_EQ(events.events_named("cache-sync-progress").size(), 2u);
}

// A folder that cannot be made is treated more severely than a failed fetch: the run stops at once
// and sends no completion event.
TEST_F(CacheSyncTest, TargetFolderThatCannotBeMadeEndsTheRun) {
  fill_cache(50);
  test::write_file(cache_folder() / "blocker", "a file where a folder belongs");
  auto answer = sync_with_document(R"({"cacheBaseUrl": ")" + base() + R"(", "files": {"blocker/x/a.txt": {}}})");
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error(), StartsWith("Không thể tạo thư mục " + (cache_folder() / "blocker/x").string() + ": "));
  EXPECT_TRUE(events.events_named("cache-sync-complete").empty());
}

// no_home replaces the environment lookup, so the result does not depend on the machine that runs
// the test.
TEST_F(CacheSyncTest, WithoutRootOrHomeTheCommandFails) {
  auto answer = smart_cache_download({archive_url(), std::nullopt, std::string(server_ip), server_port, std::nullopt},
                                     events, http, timing, no_home);
  EXPECT_EQ(answer, std::unexpected(std::string("Không tìm thấy thư mục home")));
}

// Address and port form the folder name, so "../x" would lead to a folder above the cache root.
// The three commands must refuse it with the same text.
TEST_F(ServerCacheTest, UnsafeServerAddressIsRefusedBeforeAnythingIsTouched) {
  const std::string refused = "Địa chỉ server không hợp lệ: ../x";
  const std::string url = archive_url();
  peer.respond("/cache.zip", PeerResponse::file(archive_with_entries(1)));
  test::write_file(root() / "x.7777/keep.txt", "keep");
  const std::optional<std::string> cache_root = root().string();

  EXPECT_EQ(check_samp_cache_integrity({url, "../x", server_port, cache_root}, http), std::unexpected(refused));
  EXPECT_EQ(download_and_extract_cache({url, "../x", server_port, cache_root}, events, http), std::unexpected(refused));
  EXPECT_EQ(smart_cache_download({url, std::nullopt, "../x", server_port, cache_root}, events, http),
            std::unexpected(refused));

  // No request, no event and an unchanged tree show that the refusal comes first. The tree is
  // listed from above the root, where an escaped folder would appear.
  EXPECT_EQ(peer.request_count(), 0u);
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(files_below(temp.path()), (std::set<std::string>{"cache/x.7777/keep.txt"}));
}

// The listed path looks harmless, but one of its folders is a link to a place outside the cache.
// Making the target folder fails on the link, so the file is not even requested.
TEST_F(CacheSyncTest, ALinkPlantedInTheCacheFolderIsNeverWrittenThrough) {
  fill_cache(50);
  test::TempFolder elsewhere;
  fs::create_directory_symlink(elsewhere.path(), cache_folder() / "link");
  peer.respond("/files/link/evil.txt", {.body = "evil"});
  const std::string files = R"("link/evil.txt": {})";
  EXPECT_EQ(sync_with_document(R"({"cacheBaseUrl": ")" + base() + R"(", "files": {)" + files + "}}"),
            std::unexpected("Không thể tạo thư mục " + (cache_folder() / "link").string() +
                            ": Too many levels of symbolic links (os error 40)"));
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_THAT(fetched_paths(), IsEmpty());
}

}  // namespace
}  // namespace orlek::game
