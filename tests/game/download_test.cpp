/*
 * Runs whole downloads against a local HTTP peer into a temporary game folder and checks the error
 * text, the files on disk, the requests sent and the events raised. Each test sets the peer's
 * answers, describes the wanted files by digest and size, and starts the run through the fixture.
 * A file that fails gets its own error line and leaves nothing at its target, while the others go
 * on. The finished event closes a run with the same text that the call returns, except after a
 * time-out, when no further event may come.
 */
#include "game/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/sha256.hpp"
#include "support/fake_disk.hpp"
#include "support/http_peer.hpp"
#include "support/temp_folder.hpp"

namespace orlek::game {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::HttpPeer;
using test::PeerResponse;

// Real pauses and reports, only shorter. The time limit stays far above what a test needs, so a
// time-out appears only where a test lowers it.
DownloadTiming fast_timing() {
  DownloadTiming timing;
  timing.time_limit = 20s;
  timing.retry_unit = 20ms;
  timing.retry_jitter = 10ms;
  timing.report_interval = 30ms;
  timing.report_poll = 5ms;
  timing.report_rest = 5ms;
  return timing;
}

// Digest and size are both taken from the content given here. A test makes a file fail by having
// the peer serve something else, or by changing one of the two fields afterwards.
IntegrityFile file_for(const std::string& path, const std::string& content) {
  return IntegrityFile{path, core::sha256_hex(content), content.size(), std::nullopt};
}

// Entries below the folder whose names begin with ".": staging files a run left behind.
std::vector<std::string> hidden_entries(const fs::path& folder) {
  std::vector<std::string> names;
  // Recursive, but a link to a folder is not entered, so only entries really below the folder are
  // found.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with(".")) names.push_back(entry.path().string());
  }
  return names;
}

// Every run: progress events only, then at most one "download-finished", which comes last.
void expect_event_order(const core::RecordingEventSink& events, bool finished_expected) {
  auto all = events.events();
  std::size_t finished = 0;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name == "download-finished") {
      ++finished;
      // Checked inside the loop, so a progress event after the finished one fails here as well.
      EXPECT_EQ(i + 1, all.size()) << "download-finished must be the last event";
    } else {
      EXPECT_EQ(all[i].name, "download-progress");
    }
  }
  EXPECT_EQ(finished, finished_expected ? 1u : 0u);
}

// Shares one peer, one client and one game folder between the runs of a test. Files, request
// counts and events therefore add up from run to run.
class DownloadTest : public ::testing::Test {
 protected:
  std::expected<void, std::string> run(std::vector<IntegrityFile> files, std::string base = "",
                                       DownloadTiming timing = fast_timing()) {
    // An empty base stands for the peer's own address. A test of a truly empty base must call the
    // download itself.
    if (base.empty()) base = peer.url("/files");
    return download_game_files({folder.path().string(), base, std::move(files)}, events, http, timing);
  }

  std::string finished_error() {
    auto finished = events.events_named("download-finished");
    // Guards the access to the first element below. None or several finished events give a marker
    // text that no expected error equals.
    if (finished.size() != 1) return "<no single finished event>";
    return finished[0].payload["error"].is_null() ? "<null>" : finished[0].payload["error"].get<std::string>();
  }

  HttpPeer peer;
  const core::HttpClientResult http = core::HttpClient::create();
  test::TempFolder folder;
  // Not emptied between runs: a test with a second run calls clear() first, or the finished event
  // of the first run would be counted again.
  core::RecordingEventSink events;
};

TEST_F(DownloadTest, EmptyListSendsNoRequestAndSucceeds) {
  EXPECT_TRUE(run({}));
  EXPECT_EQ(peer.request_count(), 0u);
  // Even a run with nothing to do reports its end, with a null error for success.
  EXPECT_EQ(finished_error(), "<null>");
  expect_event_order(events, true);
}

TEST_F(DownloadTest, FilesLandInTheGameFolderWithTheirFolders) {
  std::vector<IntegrityFile> files;
  for (int i = 0; i < 10; ++i) {
    std::string path = "data/part" + std::to_string(i) + ".bin";
    // Each file has its own length, from 1000 to 1900 bytes, and its own letter.
    std::string content(1000 + i * 100, static_cast<char>('a' + i));
    // File 4 gets no answer registered, so the peer replies with its 404.
    if (i != 4) peer.respond("/files/" + path, {.body = content});
    files.push_back(file_for(path, content));
  }
  auto result = run(files);
  ASSERT_FALSE(result);
  const std::string line =
      "File 'data/part4.bin': Lỗi HTTP 404 Not Found khi tải file data/part4.bin: Not Found. Phản hồi từ máy chủ: 'not "
      "found'";
  EXPECT_EQ(result.error(), line);
  EXPECT_EQ(finished_error(), line);
  // Nine files and one 404 make ten requests; a retry of the 404 would make it eleven or more.
  EXPECT_EQ(peer.request_count(), 10u) << "a 404 is not tried again";
  for (int i = 0; i < 10; ++i) {
    fs::path target = folder / ("data/part" + std::to_string(i) + ".bin");
    // The failure of one file does not hold up the rest, and none of the nine is undone.
    EXPECT_EQ(fs::exists(target), i != 4) << target;
  }
  expect_event_order(events, true);
  for (const auto& request : peer.requests()) EXPECT_EQ(request.header("User-Agent"), "Orlek/1.1.2");
}

TEST_F(DownloadTest, ServerErrorsAreRetriedAtOnceThreeTimes) {
  // The body is longer than the part that is quoted: the error below carries 200 of the 300
  // characters.
  peer.respond("/files/a.bin", {.status = 503, .body = std::string(300, 'x')});
  // Were a status retried after a pause, the long pauses here would run into the time limit.
  DownloadTiming no_pauses = fast_timing();
  // One pause after the first attempt would last at least 2 × 5 s, well past the limit of 3 s, and
  // the answer would be the time-out text instead.
  no_pauses.retry_unit = 5s;
  no_pauses.time_limit = 3s;
  auto result = run({file_for("a.bin", "abc")}, "", no_pauses);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "File 'a.bin': Lỗi HTTP 503 Service Unavailable khi tải file a.bin: Service Unavailable. "
            "Phản hồi từ máy chủ: '" +
                std::string(200, 'x') + "'");
  EXPECT_EQ(peer.request_count(), 3u);

  // The third attempt is still made and its body taken, so two failures in a row do not yet fail
  // the file.
  peer.respond_sequence("/files/b.bin", {{.status = 502}, {.status = 500}, {.body = "abc"}});
  events.clear();
  EXPECT_TRUE(run({file_for("b.bin", "abc")}, "", no_pauses));
  EXPECT_EQ(test::read_file(folder / "b.bin"), "abc");
}

TEST_F(DownloadTest, ConnectionFailuresPauseBetweenAttempts) {
  // The connection is closed before any status line, so this counts as a network failure and not
  // as an answer from the server.
  peer.respond("/files/a.bin", {.close_before_head = true});
  auto result = run({file_for("a.bin", "abc")});
  ASSERT_FALSE(result);
  EXPECT_TRUE(
      result.error().starts_with("File 'a.bin': Lỗi mạng sau 3 lần thử khi tải " + peer.url("/files/a.bin") + ": "))
      << result.error();
  auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 3u);
  // 2 × unit plus up to one jitter range after attempt 1, 4 × unit plus jitter after attempt 2.
  EXPECT_GE(requests[1].arrived - requests[0].arrived, 40ms);
  EXPECT_GE(requests[2].arrived - requests[1].arrived, 80ms);

  // Nothing listens on this port, so the attempt fails at connecting. It must end in the same text
  // as a connection that was closed early.
  std::string refused = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port());
  events.clear();
  auto refused_result = run({file_for("a.bin", "abc")}, refused);
  ASSERT_FALSE(refused_result);
  EXPECT_TRUE(
      refused_result.error().starts_with("File 'a.bin': Lỗi mạng sau 3 lần thử khi tải " + refused + "/a.bin: "));
}

TEST_F(DownloadTest, BaseAddresses) {
  peer.respond("/files/a.bin", {.body = "abc"});
  // A slash at the end of the base is not doubled; the target below has just one before the file
  // name.
  EXPECT_TRUE(run({file_for("a.bin", "abc")}, peer.url("/files/")));
  EXPECT_EQ(peer.requests().back().target, "/files/a.bin");

  // Both bases give the address "/a.bin", which has no scheme or host. It fails as a network error
  // would, with the same count of attempts in its text.
  for (const std::string base : {"/", ""}) {
    events.clear();
    // Built by hand because run() would replace the empty base with the peer's address.
    DownloadGameFilesArgs args{folder.path().string(), base, {file_for("a.bin", "abc")}};
    auto result = download_game_files(args, events, http, fast_timing());
    ASSERT_FALSE(result) << base;
    EXPECT_TRUE(result.error().starts_with("File 'a.bin': Lỗi mạng sau 3 lần thử khi tải /a.bin: ")) << result.error();
  }
}

// A small file is hashed as it arrives; one of a megabyte or more half as it arrives and half once it
// is received, read back on another thread: the checks and their texts are the same, and every byte
// counts in the digest.
TEST_F(DownloadTest, SizeAndDigestChecks) {
  // One length on each side of the megabyte. The 3 extra bytes keep the larger one from ending on
  // an even block.
  for (const std::size_t length : {std::size_t{4000}, std::size_t{2 * 1024 * 1024 + 3}}) {
    SCOPED_TRACE(length);
    const std::string expected(length, 'e');
    // 1024 bytes over the stated size are still received and then judged by the checks. One byte
    // more, 1025, ends the file with the "too long" text. For 4000 that is 5024 against 5025.
    const std::string longer = expected + std::string(1024, 'x');
    const std::string too_long = expected + std::string(1025, 'x');
    const std::string wrong(length, 'w');
    // A change at either end shows that the digest covers the first and the last byte, also where
    // its two halves are computed apart.
    std::string first_byte_changed = expected;
    first_byte_changed.front() = 'f';
    std::string last_byte_changed = expected;
    last_byte_changed.back() = 'l';
    peer.respond("/files/longer-wrong-hash.bin", {.body = longer});
    peer.respond("/files/longer-right-hash.bin", {.body = longer});
    peer.respond("/files/too-long.bin", {.body = too_long});
    peer.respond("/files/wrong.bin", {.body = wrong});
    peer.respond("/files/first.bin", {.body = first_byte_changed});
    peer.respond("/files/last.bin", {.body = last_byte_changed});
    peer.respond("/files/upper.bin", {.body = expected});

    IntegrityFile longer_right_hash = file_for("longer-right-hash.bin", expected);
    // The digest now fits the longer body while the size stays as it was. The digest is checked
    // before the size, so only a body with a matching digest gets as far as the size text.
    longer_right_hash.hash = core::sha256_hex(longer);
    IntegrityFile upper = file_for("upper.bin", expected);
    // The comparison of digests ignores case, so this file has to be accepted.
    upper.hash = core::to_upper_ascii(upper.hash);

    struct Case {
      IntegrityFile file;
      std::string error;  // empty: fetched
    };
    const std::string digest = core::sha256_hex(expected);
    const std::string size_text = std::to_string(length);
    // Expected is always the digest of the right content, and Got is that of the body the peer
    // served.
    const auto mismatch = [&](const std::string& path, const std::string& body) {
      return "Hash không khớp cho file: " + path + " (Expected: " + digest + ", Got: " + core::sha256_hex(body) + ")";
    };
    const Case cases[] = {
        {file_for("longer-wrong-hash.bin", expected), mismatch("longer-wrong-hash.bin", longer)},
        {longer_right_hash, "Kích thước file không khớp: longer-right-hash.bin (Expected: " + size_text +
                                ", Got: " + std::to_string(length + 1024) + ")"},
        {file_for("too-long.bin", expected),
         "File too-long.bin vượt quá kích thước mong đợi: " + std::to_string(length + 1025) + " > " + size_text},
        {file_for("wrong.bin", expected), mismatch("wrong.bin", wrong)},
        {file_for("first.bin", expected), mismatch("first.bin", first_byte_changed)},
        {file_for("last.bin", expected), mismatch("last.bin", last_byte_changed)},
        {upper, ""},
    };
    for (const auto& c : cases) {
      // Seven runs share the recorder; without this the check for a single finished event would
      // fail from the second on.
      events.clear();
      auto result = run({c.file});
      if (c.error.empty()) {
        EXPECT_TRUE(result) << result.error();
        EXPECT_EQ(test::read_file(folder / c.file.path), expected);
        EXPECT_EQ(events.events_named("download-finished").size(), 1u);
      } else {
        ASSERT_FALSE(result) << c.file.path;
        EXPECT_EQ(result.error(), "File '" + c.file.path + "': " + c.error);
        EXPECT_FALSE(fs::exists(folder / c.file.path)) << "a file that failed its checks is deleted";
      }
      EXPECT_EQ(hidden_entries(folder.path()), std::vector<std::string>{});
      expect_event_order(events, true);
    }
  }
}

// Many files checked behind at once, more than the check threads: each lands whole, or fails alone.
TEST_F(DownloadTest, FilesCheckedBehindLandOrFailEachOnItsOwn) {
  std::vector<IntegrityFile> files;
  std::string errors;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "data/file" + std::to_string(i) + ".bin";
    // One megabyte and i bytes, so each file is long enough for the check behind, and no two are
    // alike in length or letter.
    const std::string content(1024 * 1024 + static_cast<std::size_t>(i), static_cast<char>('a' + i));
    files.push_back(file_for(path, content));
    // True for 4 and 9: two files of twelve are broken and ten must land.
    if (i % 5 == 4) {
      std::string broken = content;
      // Just past the middle, so the change lies in the second half of the file, and the length
      // stays right. Only the digest can notice it.
      broken[content.size() / 2 + 1] = '!';
      peer.respond("/files/" + path, {.body = broken});
    } else {
      peer.respond("/files/" + path, {.body = content});
    }
  }
  auto result = run(files);
  ASSERT_FALSE(result);
  for (int i = 0; i < 12; ++i) {
    const std::string path = "data/file" + std::to_string(i) + ".bin";
    const bool broken = i % 5 == 4;
    // One error text holds a line for each file that failed. The check works both ways: a broken
    // file must be named, and a good one must not be.
    EXPECT_EQ(result.error().find("File '" + path + "': Hash không khớp") != std::string::npos, broken) << path;
    EXPECT_EQ(fs::exists(folder / path), !broken) << path;
    if (!broken) {
      EXPECT_EQ(test::read_file(folder / path), std::string(1024 * 1024 + i, static_cast<char>('a' + i)));
    }
  }
  EXPECT_EQ(hidden_entries(folder.path()), std::vector<std::string>{});
  expect_event_order(events, true);
}

TEST_F(DownloadTest, PathsOutsideTheGameFolderAreNotFetched) {
  // A path that climbs out at once, an absolute one, one that goes down one folder and up two, an
  // empty one, and one with a drive letter.
  for (const std::string path : {"../evil.exe", "/etc/passwd", "a/../../b", "", "C:x.exe"}) {
    events.clear();
    auto result = run({file_for(path, "abc")});
    ASSERT_FALSE(result) << path;
    EXPECT_EQ(result.error(), "File '" + path + "': Đường dẫn file không hợp lệ: " + path);
  }
  // Counted over all five runs: a path is refused before any request is sent for it.
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(DownloadTest, OldTargetsAreReplacedButFoldersAreNeverRemoved) {
  peer.respond("/files/a.bin", {.body = "new"});
  test::write_file(folder / "a.bin", "old content");
  EXPECT_TRUE(run({file_for("a.bin", "new")}));
  EXPECT_EQ(test::read_file(folder / "a.bin"), "new");

  // A folder with content stands where the file should go. Replacing the target removes a file
  // only, so this answers an error and the tree stays as it was.
  fs::create_directories(folder / "tree.bin" / "inside");
  test::write_file(folder / "tree.bin" / "inside" / "keep.txt", "keep");
  peer.respond("/files/tree.bin", {.body = "new"});
  events.clear();
  auto result = run({file_for("tree.bin", "new")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "File 'tree.bin': Không thể tạo file tree.bin: Is a directory (os error 21)");
  EXPECT_EQ(test::read_file(folder / "tree.bin" / "inside" / "keep.txt"), "keep");
}

// The old file goes before the fetch (a verification then finds it missing, never stale); a refused
// commit leaves nothing at the target and no staging file.
// The same whether the file is committed where it was received or, checked behind, on another thread.
TEST_F(DownloadTest, ARefusedCommitLeavesNothingAtTheTargetAndNoStagingFile) {
  for (const std::string& content : {std::string("new"), std::string(1024 * 1024, 'n')}) {
    SCOPED_TRACE(content.size());
    events.clear();
    peer.respond("/files/data/a.bin", {.body = content});
    test::write_file(folder / "data/a.bin", "old content");
    // A fresh disk for each pass, so its list of calls starts empty.
    test::FakeDisk disk;
    // Fails the last step, the one that gives the received file its name. By then the content has
    // arrived and passed its checks.
    disk.fail({.operation = test::FakeDisk::Operation::name_unnamed, .error = EACCES});
    auto result = download_game_files({folder.path().string(), peer.url("/files"), {file_for("data/a.bin", content)}},
                                      events, http, fast_timing(), disk);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "File 'data/a.bin': Không thể tạo file data/a.bin: Permission denied (os error 13)");
    // The order is the point: the old file is removed first, and the naming that fails comes after
    // it. The target is therefore missing and not stale.
    EXPECT_EQ(disk.calls(), (std::vector<std::string>{"remove_file a.bin", "name_unnamed a.bin"}));
    EXPECT_FALSE(fs::exists(folder / "data/a.bin"));
    EXPECT_EQ(hidden_entries(folder.path()), std::vector<std::string>{});
    expect_event_order(events, true);
  }
}

TEST_F(DownloadTest, AnInterruptedFileNeverStaysAtItsTarget) {
  const std::string content(50'000, 'c');
  // The peer announces success, sends 20,000 of the 50,000 bytes and closes.
  peer.respond("/files/cut.bin", {.body = content, .close_after_bytes = 20'000, .chunk_size = 10'000});
  test::write_file(folder / "cut.bin", "an older copy");
  auto result = run({file_for("cut.bin", content)});
  ASSERT_FALSE(result);
  // The number of the chunk is left open, as it depends on how the bytes arrive; only the text
  // around it is fixed.
  EXPECT_TRUE(result.error().starts_with("File 'cut.bin': Chunk ")) << result.error();
  EXPECT_NE(result.error().find(": Lỗi khi đọc chunk từ cut.bin: "), std::string::npos) << result.error();
  EXPECT_EQ(peer.request_count(), 1u) << "a failure after a success status is not retried";
  // Verification then finds the file missing, and the repair fetches it again.
  EXPECT_FALSE(fs::exists(folder / "cut.bin"));
  EXPECT_EQ(hidden_entries(folder.path()), std::vector<std::string>{});
}

TEST_F(DownloadTest, WhatEarlierRunsLeftBesideATargetIsTakenOverByItsNextWrite) {
  peer.respond("/files/data/a.bin", {.body = "abc"});
  peer.respond("/files/data/b.bin", {.body = "wrong"});
  test::write_file(folder / "data/.a.bin.part", std::string(300'000, 'k'));  // a run killed mid-file
  test::write_file(folder / "data/.b.bin.part", std::string(300'000, 'k'));
  EXPECT_TRUE(run({file_for("data/a.bin", "abc")}));
  // The wrong body is 2 bytes over the stated 3, within what is still received, so it fails at the
  // checks after being written. Its leftover is gone all the same.
  EXPECT_FALSE(run({file_for("data/b.bin", "abc")}));
  EXPECT_EQ(test::read_file(folder / "data/a.bin"), "abc");
  EXPECT_FALSE(fs::exists(folder / "data/b.bin"));
  EXPECT_EQ(hidden_entries(folder.path()), std::vector<std::string>{});
}

TEST_F(DownloadTest, OrphanStagingFilesInTheFoldersWrittenToAreReclaimed) {
  peer.respond("/files/data/a.bin", {.body = "abc"});
  test::write_file(folder / "data/.a.bin.63f4e311.part", std::string(300'000, 'k'));  // a writer's own name
  test::write_file(folder / "data/.gone.bin.part", std::string(300'000, 'k'));        // never written again
  test::write_file(folder / "other/.x.bin.part", "not in a folder of this run");
  EXPECT_TRUE(run({file_for("data/a.bin", "abc")}));
  EXPECT_EQ(test::read_file(folder / "data/a.bin"), "abc");
  // Only `data` holds a file of this run, so both orphans there are removed and the one in `other`
  // stays.
  EXPECT_EQ(hidden_entries(folder.path()), std::vector<std::string>{(folder / "other/.x.bin.part").string()});
}

TEST_F(DownloadTest, ALinkPlantedInTheGameFolderIsNeverWrittenThrough) {
  test::TempFolder elsewhere;
  test::write_file(elsewhere / "samp.asi", "outside");
  // The folder of the target is itself a link, so an ordinary open of mods/samp.asi would replace
  // the file outside.
  fs::create_directory_symlink(elsewhere.path(), folder / "mods");
  peer.respond("/files/mods/samp.asi", {.body = "from the server"});
  auto result = run({file_for("mods/samp.asi", "from the server")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "File 'mods/samp.asi': Không thể tạo thư mục cho mods/samp.asi: một thư mục trên đường dẫn là liên kết "
            "tượng trưng (symbolic link), launcher không ghi xuyên qua liên kết (Too many levels of symbolic links "
            "(os error 40))");
  EXPECT_EQ(test::read_file(elsewhere / "samp.asi"), "outside");
  // The one entry is samp.asi itself: no staging file was made through the link either.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()), 1);
}

TEST_F(DownloadTest, ProgressWithZeroSizes) {
  // The second file trickles in, so the reporter ticks while files remain.
  peer.respond("/files/empty.bin", {.body = ""});
  peer.respond("/files/slow.bin", {.body = "", .head_delay = 200ms});
  auto result = run({file_for("empty.bin", ""), file_for("slow.bin", "")});
  EXPECT_TRUE(result) << result.error();
  auto progress = events.events_named("download-progress");
  ASSERT_FALSE(progress.empty());
  for (const auto& event : progress) {
    const auto& payload = event.payload;
    EXPECT_EQ(payload["total_files"], 2u);
    EXPECT_EQ(payload["total_bytes"], 0u);
    // With a total of 0 bytes there is nothing to divide by, so the percentage goes by files: 100
    // once both are done and 0 before. One of two done gives 0, not 50.
    EXPECT_EQ(payload["percentage"], payload["files_done"] == 2u ? 100u : 0u);
  }
  // Also fixes the order of the keys: the serialised payload begins with the percentage, and the
  // first report says 0.
  EXPECT_EQ(progress.front().payload.dump().substr(0, 15), R"({"percentage":0)");
  expect_event_order(events, true);
}

TEST_F(DownloadTest, ProgressCountsBytesAsTheyArrive) {
  const std::string content(200'000, 'p');
  // Ten chunks with 20 ms between them take long enough for several reports at an interval of 30
  // ms.
  peer.respond("/files/p.bin", {.body = content, .chunk_size = 20'000, .chunk_delay = 20ms});
  EXPECT_TRUE(run({file_for("p.bin", content)}));
  auto progress = events.events_named("download-progress");
  ASSERT_GE(progress.size(), 2u);
  std::uint64_t last = 0;
  for (const auto& event : progress) {
    std::uint64_t bytes = event.payload["bytes_done"];
    // Reports may repeat a count but never go back.
    EXPECT_GE(bytes, last);
    last = bytes;
    // The current file is the one started most recently, so a tick before the start carries "".
    if (bytes > 0) {
      EXPECT_EQ(event.payload["current_file"], "p.bin");
    }
    // Rounded to the nearest whole number: 20,000 of 200,000 bytes give 10, and 33,400 give 16.7
    // and so 17.
    EXPECT_EQ(event.payload["percentage"],
              static_cast<std::uint32_t>(std::round(static_cast<double>(bytes) / content.size() * 100)));
  }
}

TEST_F(DownloadTest, TimeLimitAbandonsTheRun) {
  const std::string content(100'000, 's');
  // The peer goes silent after 10,000 bytes but keeps the transfer open, so nothing except the
  // time limit ends the run.
  peer.respond("/files/stall.bin", {.body = content, .stall = test::PeerStall{.after_bytes = 10'000}});
  DownloadTiming timing = fast_timing();
  timing.time_limit = 300ms;
  auto result = run({file_for("stall.bin", content)}, "", timing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Download bị timeout. Vui lòng thử lại.");
  // Counted right after the answer. The 150 ms that follow are five report intervals, enough for a
  // reporter that still ran to add an event.
  std::size_t events_at_answer = events.events().size();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(events.events().size(), events_at_answer) << "no event after the time-out answer";
  // The caller learns of a time-out from the returned error alone; no finished event is raised for
  // it.
  expect_event_order(events, false);
  EXPECT_FALSE(fs::exists(folder / "stall.bin"));
  // The abandoned transfer stops on its own thread and takes its staging file with it.
  for (int wait = 0; wait < 100 && !hidden_entries(folder.path()).empty(); ++wait) std::this_thread::sleep_for(50ms);
  // The loop above waits at most 100 × 50 ms, or 5 s, and stops as soon as the folder is clear. A
  // transfer that never let go of its file would fail here.
  EXPECT_EQ(hidden_entries(folder.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace orlek::game
