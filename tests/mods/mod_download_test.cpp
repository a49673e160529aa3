/*
 * Downloads files from a local HTTP peer into a temporary game folder and checks the report, the
 * file and the whitelist afterwards. A download is staged beside its target, checked for size and
 * digest, and only then put in the target's place, so the tests for failures look for an untouched
 * earlier file and no leftovers. With both a mod id and a mod name the file is also checked
 * against the catalog in the cache and, if it passes, registered in a whitelist two levels above
 * it. The last test runs such downloads side by side, where they share the client, the cache, the
 * folder and the whitelist.
 */
#include "mods/mod_download.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/sha256.hpp"
#include "files/staged_file_sink.hpp"
#include "mod_test_support.hpp"
#include "support/http_peer.hpp"

namespace orlek::mods {
namespace {

using namespace testing;
using orlek::test::HttpPeer;
using orlek::test::PeerResponse;
using orlek::test::PeerStall;

// The expected hash has to be in upper case: the download compares digests letter by letter with
// an upper-case one of its own.
std::string upper_digest(const std::string& bytes) { return core::to_upper_ascii(core::sha256_hex(bytes)); }

// Each test gets its own peer and game folder, so whole folder listings can be compared without
// leftovers of other tests.
class ModDownload : public ::testing::Test {
 protected:
  // Makes the peer serve body at path and returns arguments that fit it, so a download with them
  // succeeds unless the test changes a field. Without mod id and name it does no catalog check and
  // writes no whitelist.
  ModDownloadArgs args_for(const std::string& path, const std::string& body, const std::string& target) {
    peer.respond(path, {.body = body});
    return ModDownloadArgs{.download_url = peer.url(path),
                           .target_path = target,
                           .expected_hash = upper_digest(body),
                           .expected_size = body.size(),
                           .mod_id = std::nullopt,
                           .mod_name = std::nullopt};
  }

  HttpPeer peer;
  // Kept as the result of create() and handed on unopened; the download takes it in this form.
  const core::HttpClientResult http = core::HttpClient::create();
  TempFolder game;
  // Stays without a catalog, so a download that has a mod id and name is judged by the fallback
  // rules.
  ServerCatalogCache no_catalog;
};

TEST_F(ModDownload, WritesTheFileAndReportsItWithoutAWhitelist) {
  const std::string body = "plugin bytes";
  auto args = args_for("/launcher-pc/mods/hud.asi", body, (game / "mods/hud.asi").string());
  auto report = download_and_register_mod_file(args, http, {}, no_catalog);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(read_file(game / "mods/hud.asi"), body);
  // The size of 12 is the length of "plugin bytes", and the keys come out sorted by name. The
  // report carries no security_warning, which appears only after a failed check.
  EXPECT_EQ(nlohmann::json(mod_download_report_json(*report)).dump(),
            R"({"file_hash":")" + upper_digest(body) + R"(","file_path":")" + args.target_path +
                R"(","file_size":12,"message":"File downloaded successfully","success":true})");
  // The listing would also show a whitelist; "mods" alone proves that none was written.
  EXPECT_EQ(folder_listing(game.path()), std::vector<std::string>{"mods"});
  EXPECT_EQ(folder_listing(game / "mods"), std::vector<std::string>{"hud.asi"});
}

// Neither staging file belongs to the target x.asi, and one has the extra name part while the
// other has none. Both are removed, or the remains of broken downloads would pile up in the
// folder.
TEST_F(ModDownload, OrphanStagingFilesBesideTheTargetAreReclaimed) {
  write_file(game / "mods/.x.asi.1f3a9c07.part", std::string(100'000, 'k'));
  write_file(game / "mods/.old.asi.part", std::string(100'000, 'k'));
  auto args = args_for("/launcher-pc/mods/x.asi", "plugin", (game / "mods/x.asi").string());
  auto report = download_and_register_mod_file(args, http, {}, no_catalog);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(folder_listing(game / "mods"), std::vector<std::string>{"x.asi"});

  // The same clean-up has to happen when the target is given as a path beneath a root folder,
  // which here also replaces an existing x.asi.
  write_file(game / "mods/.y.asi.1f3a9c07.part", std::string(100'000, 'k'));
  auto repaired = download_and_register_mod_file(args, http, {}, no_catalog,
                                                 files::StagedFileSink::BeneathRoot{game.path(), "mods/x.asi"});
  ASSERT_TRUE(repaired.has_value()) << repaired.error();
  EXPECT_EQ(folder_listing(game / "mods"), std::vector<std::string>{"x.asi"});
}

TEST_F(ModDownload, ExpectedSizeZeroAcceptsAnyLength) {
  auto args = args_for("/f", "0123456789", (game / "mods/f.ini").string());
  // Zero means that no size is expected, so the 10 bytes pass and the report gives the real
  // length.
  args.expected_size = 0;
  auto report = download_and_register_mod_file(args, http, {}, no_catalog);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->file_size, 10u);
}

// The checks run on the staged file, so a failure must leave the old bytes at the target and
// nothing beside them.
TEST_F(ModDownload, AFailedCheckLeavesTheEarlierFileInPlace) {
  const std::string good = "the good old file";
  const std::string body = "0123456789";
  struct Case {
    const char* name;
    std::string expected_hash;
    std::uint64_t expected_size;
    std::string error;
  };
  // The first digest is right except for its letter case and is still refused. In the last case
  // the digest is right and the length is 10 instead of 11, so the size alone refuses the file.
  const Case cases[] = {
      {"lower-case digest", core::sha256_hex(body), 10,
       "Hash mismatch: expected " + core::sha256_hex(body) + ", got " + upper_digest(body)},
      {"wrong digest", std::string(64, 'A'), 10,
       "Hash mismatch: expected " + std::string(64, 'A') + ", got " + upper_digest(body)},
      {"wrong size", upper_digest(body), 11, "File size mismatch: expected 11, got 10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so a case that damaged the file would not affect the next one.
    write_file(game / "mods/hud.asi", good);
    auto args = args_for("/hud.asi", body, (game / "mods/hud.asi").string());
    args.expected_hash = c.expected_hash;
    args.expected_size = c.expected_size;
    auto report = download_and_register_mod_file(args, http, {}, no_catalog);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), c.error);
    EXPECT_EQ(read_file(game / "mods/hud.asi"), good);
    EXPECT_EQ(folder_listing(game / "mods"), std::vector<std::string>{"hud.asi"});
  }

  // Without an earlier file nothing remains at the target.
  auto args = args_for("/new.asi", body, (game / "mods/new.asi").string());
  args.expected_hash = core::sha256_hex(body);
  ASSERT_FALSE(download_and_register_mod_file(args, http, {}, no_catalog).has_value());
  EXPECT_FALSE(fs::exists(game / "mods/new.asi"));
}

// Every case ends before a digest is compared, so the hash "A", which no file has, must not show
// up in an error. The prefix tells at which stage the transfer broke: no answer, a bad status, or
// a body that could not be read.
TEST_F(ModDownload, AGoodFileSurvivesEveryTransferFailure) {
  peer.respond("/missing", {.status = 404, .body = "<html>"});
  // The peer closes the connection after 100 of 1000 bytes, which has to count as a failed read
  // and not as a short file.
  peer.respond("/cut", {.body = std::string(1000, 'x'), .close_after_bytes = 100});
  peer.respond("/huge", {.body = std::string(100'000, 'x')});
  struct Case {
    const char* name;
    std::string url;
    std::string prefix;
  };
  // In the last case the body has exactly the expected 100,000 bytes, so only the size_limit of
  // 1000 passed below can stop it. The message still names the expected size, not the limit.
  const Case cases[] = {
      {"status outside 2xx", peer.url("/missing"), "HTTP error: 404 Not Found"},
      {"refused connection", "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port()) + "/x",
       "Lỗi khi tải file: "},
      {"scheme other than http", "ftp://127.0.0.1/x", "Lỗi khi tải file: "},
      {"body cut short", peer.url("/cut"), "Lỗi khi đọc dữ liệu: "},
      {"past the size limit", peer.url("/huge"), "File size mismatch: expected 100000, got "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(game / "mods/x.asi", "the good file");
    ModDownloadArgs args{.download_url = c.url,
                         .target_path = (game / "mods/x.asi").string(),
                         .expected_hash = "A",
                         .expected_size = 100'000,
                         .mod_id = std::nullopt,
                         .mod_name = std::nullopt};
    auto report = download_and_register_mod_file(args, http, {.size_limit = 1000}, no_catalog);
    ASSERT_FALSE(report.has_value());
    EXPECT_TRUE(report.error().starts_with(c.prefix)) << report.error();
    EXPECT_EQ(read_file(game / "mods/x.asi"), "the good file");
    EXPECT_EQ(folder_listing(game / "mods"), std::vector<std::string>{"x.asi"});
  }
}

// The peer sends 10 bytes and then falls silent without closing. Less than 1000 bytes per second
// for one second ends the transfer as a read error; without that limit it would wait on.
TEST_F(ModDownload, StalledTransferEndsAtTheLowSpeedLimit) {
  peer.respond("/stall", {.body = std::string(1000, 'x'), .stall = PeerStall{.after_bytes = 10}});
  write_file(game / "mods/x.asi", "the good file");
  ModDownloadArgs args{.download_url = peer.url("/stall"),
                       .target_path = (game / "mods/x.asi").string(),
                       .expected_hash = "A",
                       .expected_size = 0,
                       .mod_id = std::nullopt,
                       .mod_name = std::nullopt};
  ModDownloadTiming timing{.low_speed = {.bytes_per_second = 1000, .duration = std::chrono::seconds(1)}};
  auto report = download_and_register_mod_file(args, http, timing, no_catalog);
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().starts_with("Lỗi khi đọc dữ liệu: ")) << report.error();
  EXPECT_EQ(read_file(game / "mods/x.asi"), "the good file");
  EXPECT_EQ(folder_listing(game / "mods"), std::vector<std::string>{"x.asi"});
}

TEST_F(ModDownload, ABodyIsRefusedAsSoonAsItRunsPastTheExpectedSize) {
  // Far more than expected, then nothing more for good: only a refusal on the way ends the transfer
  // before the stall does.
  peer.respond("/endless", {.body = std::string(1'000'000, 'x'),
                            .framing = test::BodyFraming::until_close,
                            .stall = PeerStall{.after_bytes = 500'000}});
  write_file(game / "mods/x.asi", "the good file");
  ModDownloadArgs args{.download_url = peer.url("/endless"),
                       .target_path = (game / "mods/x.asi").string(),
                       .expected_hash = "A",
                       .expected_size = 100'000,
                       .mod_id = std::nullopt,
                       .mod_name = std::nullopt};
  ModDownloadTiming timing{.low_speed = {.bytes_per_second = 1000, .duration = std::chrono::seconds(5)}};
  auto report = download_and_register_mod_file(args, http, timing, no_catalog);
  ASSERT_FALSE(report.has_value());
  std::smatch got;
  // The number of bytes received at the refusal depends on how they arrive, so it is captured and
  // checked as a range. The match points into report's error text, so report has to live as long
  // as got.
  ASSERT_TRUE(std::regex_match(report.error(), got, std::regex("File size mismatch: expected 100000, got ([0-9]+)")))
      << report.error();
  EXPECT_GT(std::stoull(got[1]), 100'000u);
  // The peer goes silent at 500,000 bytes, so a smaller count shows that the download stopped on
  // its own and did not wait for the stall.
  EXPECT_LT(std::stoull(got[1]), 500'000u);
  EXPECT_EQ(read_file(game / "mods/x.asi"), "the good file");
  EXPECT_EQ(folder_listing(game / "mods"), std::vector<std::string>{"x.asi"});
}

TEST_F(ModDownload, FolderAndTargetFailures) {
  write_file(game / "blocker", "a file where a folder should be");
  // The folder mods would have to be made below a regular file, so the download fails before there
  // is anything to write.
  auto args = args_for("/f", "abc", (game / "blocker/mods/f.asi").string());
  auto blocked = download_and_register_mod_file(args, http, {}, no_catalog);
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error(), "Không thể tạo thư mục đích: Not a directory (os error 20)");

  // The target's own name is taken by a folder that is not empty. The body arrives in full, but
  // putting it in place fails, and the listing shows that the staged file was removed.
  fs::create_directories(game / "mods/f.asi/inside");
  auto onto_folder =
      download_and_register_mod_file(args_for("/f", "abc", (game / "mods/f.asi").string()), http, {}, no_catalog);
  ASSERT_FALSE(onto_folder.has_value());
  EXPECT_EQ(onto_folder.error(), "Không thể ghi file: Is a directory (os error 21)");
  EXPECT_EQ(folder_listing(game / "mods"), std::vector<std::string>{"f.asi"});
}

// The catalog lists this file under mod "hud" with the digest of the body, which is what lets an
// .asi file through. The next test sends one without a catalog and is refused.
TEST_F(ModDownload, RegistersAFileThatPassesTheCatalogCheck) {
  const std::string body = "hud plugin";
  auto args = args_for("/hud.asi", body, (game / "mods/hud.asi").string());
  args.mod_id = "hud";
  args.mod_name = "HUD Mod";
  ServerCatalogCache cache;
  cache.replace(catalog_of({{"hud", {{"hud.asi", upper_digest(body), std::nullopt, std::nullopt}}}}));
  auto report = download_and_register_mod_file(args, http, {}, cache);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->message, "File downloaded successfully");

  // The target is mods/hud.asi, so the whitelist lies in the game folder, two levels above the
  // file.
  auto entries = load_mod_whitelist(game.path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  ASSERT_EQ(entries->size(), 1u);
  const ModWhitelist& entry = entries->front();
  EXPECT_EQ(entry.mod_id, "hud");
  // file_name takes the mod's display name and not the name on disk, and file_path is "hud.asi"
  // without the mods folder. Code that looks up the file from such an entry has to know this.
  EXPECT_EQ(entry.file_name, "HUD Mod");
  EXPECT_EQ(entry.file_path, "hud.asi");
  EXPECT_EQ(entry.file_size, body.size());
  EXPECT_EQ(entry.file_hash, upper_digest(body));
  EXPECT_EQ(entry.mod_type, "asi_plugin");
  EXPECT_EQ(entry.source, "server");
  // The real clock is used here, so only the form is checked: no fraction, or one of 3, 6 or 9
  // digits, and always the offset "+00:00".
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(entry.installed_at, rfc3339)) << entry.installed_at;
  // validation_timestamp has to equal installed_at, so one reading of the clock must serve both.
  EXPECT_EQ(entry.metadata.dump(),
            R"({"author":"Unknown","compatibility":"GTA SA","description":"Mod downloaded from server",)"
            R"("security_validated":true,"tags":["server","downloaded"],"validation_timestamp":")" +
                entry.installed_at + R"(","version":"1.0.0"})");
}

// A failed check after a good download is not an error: the file stays, the report says success
// and adds security_warning. Callers that need a registered mod have to look at that flag.
TEST_F(ModDownload, AFailedSecurityCheckKeepsTheFileUnregistered) {
  const std::string body = "asi bytes";
  auto args = args_for("/hud.asi", body, (game / "mods/hud.asi").string());
  args.mod_id = "hud";
  args.mod_name = "HUD";
  LogCapture log;
  auto report = download_and_register_mod_file(args, http, {}, no_catalog);  // fallback rules refuse .asi
  ASSERT_TRUE(report.has_value()) << report.error();
  // One part uses the raw-string delimiter x, because the message holds a bracket followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(
      mod_download_report_json(*report).dump(),
      R"({"file_hash":")" + upper_digest(body) + R"(","file_path":")" + args.target_path +
          R"x(","file_size":9,"message":"File downloaded successfully but not added to whitelist (security check failed)",)x"
          R"("security_warning":true,"success":true})");
  EXPECT_EQ(read_file(game / "mods/hud.asi"), body);
  EXPECT_FALSE(fs::exists(game / "mod-whitelist.json"));
  EXPECT_EQ(log.messages().back(), "SECURITY: Mod failed validation, not adding to whitelist: HUD (hud)");
}

// The folder GTA plays the game folder, which makes visible whether the whitelist lands in it or
// in its parent.
TEST_F(ModDownload, WhereTheWhitelistLands) {
  const std::string body = "settings";
  ServerCatalogCache cache;
  cache.replace(catalog_of({{"top", {{"x.ini", upper_digest(body), std::nullopt, std::nullopt}}},
                            {"unnamed", {{"x.ini", upper_digest(body), std::nullopt, std::nullopt}}}}));
  fs::create_directories(game / "GTA");

  // Two levels above the file: the game folder's parent for a file at its top.
  auto top = args_for("/x.ini", body, (game / "GTA/x.ini").string());
  top.mod_id = "top";
  top.mod_name = "Top";
  // GTA/x.ini lies directly in GTA, so two levels up is the parent of GTA.
  ASSERT_TRUE(download_and_register_mod_file(top, http, {}, cache).has_value());
  EXPECT_EQ(load_mod_whitelist(game.path())->size(), 1u);
  EXPECT_FALSE(fs::exists(game / "GTA/mod-whitelist.json"));

  // A mod id without a mod name: no check, no whitelist.
  auto unnamed = args_for("/x.ini", body, (game / "GTA/mods/x.ini").string());
  unnamed.mod_id = "unnamed";
  ASSERT_TRUE(download_and_register_mod_file(unnamed, http, {}, cache).has_value());
  // With a mod name the list would have gone here, two levels above GTA/mods/x.ini.
  EXPECT_FALSE(fs::exists(game / "GTA/mod-whitelist.json"));
  EXPECT_EQ(read_file(game / "GTA/mods/x.ini"), body);
}

// Eight downloads run at once into one folder and one whitelist. Each entry must survive the other
// writers, and the clean-up of orphaned staging files must spare those of downloads still running.
TEST_F(ModDownload, OverlappingDownloadsOfDifferentModsAllReachTheWhitelist) {
  constexpr int mods = 6;
  ServerCatalogCache cache;
  ServerModCatalog catalog;
  std::vector<ModDownloadArgs> downloads;
  for (int index = 0; index < mods; ++index) {
    std::string id = "mod" + std::to_string(index);
    // A letter of its own for each file gives each a different digest, so mixed-up bodies would
    // fail the hash check.
    std::string body(50'000, static_cast<char>('a' + index));
    // 50,000 bytes in pieces of 5,000 make ten pieces with a delay of 5 ms, long enough for the
    // transfers to overlap.
    peer.respond("/" + id + ".asi", {.body = body, .chunk_size = 5'000, .chunk_delay = std::chrono::milliseconds(5)});
    catalog.mods[id] = {id, "1", {{id + ".asi", upper_digest(body), std::nullopt, std::nullopt}}};
    downloads.push_back({.download_url = peer.url("/" + id + ".asi"),
                         .target_path = (game / "mods" / (id + ".asi")).string(),
                         .expected_hash = upper_digest(body),
                         .expected_size = body.size(),
                         .mod_id = id,
                         .mod_name = id});
  }
  // Two files of one more mod, downloaded together, leave one entry of it.
  for (const char* file : {"one.ini", "two.ini"}) {
    std::string body = std::string(file) + " content";
    peer.respond(std::string("/") + file, {.body = body, .chunk_delay = std::chrono::milliseconds(5)});
    // The first use of "pair" creates the mod in the catalog, and the second adds its file to the
    // same one.
    catalog.mods["pair"].files.push_back({file, upper_digest(body), std::nullopt, std::nullopt});
    downloads.push_back({.download_url = peer.url(std::string("/") + file),
                         .target_path = (game / "mods" / file).string(),
                         .expected_hash = upper_digest(body),
                         .expected_size = body.size(),
                         .mod_id = "pair",
                         .mod_name = "Pair"});
  }
  // The catalog has to be complete before the threads start, since each download checks its file
  // against this cache.
  cache.replace(catalog);

  std::vector<std::thread> threads;
  for (const auto& args : downloads) {
    // Each thread has its own copy of args; http and cache are shared by reference and outlive the
    // threads, which are joined below.
    threads.emplace_back([&, args] { EXPECT_TRUE(download_and_register_mod_file(args, http, {}, cache).has_value()); });
  }
  for (auto& thread : threads) thread.join();

  auto entries = load_mod_whitelist(game.path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  std::vector<std::string> ids;
  for (const auto& entry : *entries) ids.push_back(entry.mod_id);
  // The order of the entries follows the order in which the downloads finish, so the ids are
  // sorted before the comparison. Eight files give seven ids, as both files of "pair" share one
  // entry.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"mod0", "mod1", "mod2", "mod3", "mod4", "mod5", "pair"}));
  EXPECT_TRUE(fs::exists(game / "mods/one.ini"));
  EXPECT_TRUE(fs::exists(game / "mods/two.ini"));
}

}  // namespace
}  // namespace orlek::mods
