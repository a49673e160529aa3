/*
 * Runs repair_mod_integrity on a scratch game folder, with a local HTTP peer as the content
 * server. A repair joins two sources: the whitelist on disk names the files to look at, and the
 * catalog, taken from the cache or fetched when the cache is empty, says where a file comes from.
 * The tests seed these before the call, then compare the report, the files on disk and the
 * requests that reached the peer. A failure of one file lands in the report's errors, while an
 * unobtainable catalog or an unreadable whitelist fails the whole call.
 */
#include "mods/mod_repair.hpp"

#include <gtest/gtest.h>

#include "core/sha256.hpp"
#include "mod_test_support.hpp"
#include "support/http_peer.hpp"

namespace orlek::mods {
namespace {

using namespace testing;
using orlek::test::HttpPeer;
using orlek::test::PeerResponse;

// The hex digest is raised to upper case, the form in which these tests record hashes in the
// catalog and the whitelist.
std::string upper_digest(const std::string& bytes) { return core::to_upper_ascii(core::sha256_hex(bytes)); }

// GoogleTest builds a new fixture for each test, so the cache, the game folder and the peer's
// request count carry nothing over from one test to the next. The checks on request_count() rely
// on this.
class ModRepair : public ::testing::Test {
 protected:
  // The catalog is fetched from /launcher-pc/mod.json below this address, so a call with an empty
  // cache sends that request to the peer.
  ModRepair() { settings.content_server_url = peer.url(""); }

  void write_whitelist(const std::vector<ModWhitelist>& entries) {
    write_file(whitelist_file_path(game.path()), mod_whitelist_text(entries));
  }

  // Reports name a file by its full path under the game folder, not by the catalog's relative
  // path.
  std::string target(const std::string& relative) const { return (game.path() / relative).string(); }

  HttpPeer peer;
  const core::HttpClientResult http = core::HttpClient::create();
  TempFolder game;
  core::Settings settings;
  ServerCatalogCache cache;
  ModRepairTiming timing{.catalog = {.connect_timeout = std::chrono::milliseconds(2'000)},
                         .download = {.connect_timeout = std::chrono::milliseconds(2'000)}};
};

// The catalog spells the file HUD.asi and the whitelist hud.asi, yet they match: letter case is
// ignored, and the catalog's spelling becomes the name on disk and in the report. The catalog size
// 12 is the length of "fresh plugin".
TEST_F(ModRepair, FillsTheEmptyCacheAndFetchesTheMissingFileFromTheBaseUrl) {
  const std::string body = "fresh plugin";
  // The trailing slashes of base_url are dropped before "/" and the path.
  peer.respond("/launcher-pc/mod.json",
               {.body = R"({"version":"1","base_url":")" + peer.url("/files///") +
                        R"(","mods":{"hud":{"name":"HUD","version":"1","files":[{"path":"HUD.asi","hash":")" +
                        upper_digest(body) + R"(","size":12}]}}})"});
  peer.respond("/files/HUD.asi", {.body = body});
  write_whitelist({whitelist_entry("hud", "hud.asi", 12, upper_digest(body))});

  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(core::to_text(core::to_json(*report)), R"({"errors":[],"repaired":[")" + target("HUD.asi") + R"("]})");
  EXPECT_EQ(read_file(game / "HUD.asi"), body);
  // The fetched catalog stays in the cache after the call, where a later repair can find it.
  ASSERT_TRUE(cache.holds_catalog());
  EXPECT_EQ(cache.copy()->mods.count("hud"), 1u);
  // Only the file is replaced: no whitelist entry is written for it.
  EXPECT_EQ(load_mod_whitelist(game.path()).value(),
            std::vector{whitelist_entry("hud", "hud.asi", 12, upper_digest(body))});
}

TEST_F(ModRepair, UsesTheCachedCatalogWithoutAFetch) {
  const std::string body = "cached plugin";
  ServerModCatalog catalog = catalog_of({{"hud", {{"hud.asi", upper_digest(body), std::nullopt, std::nullopt}}}});
  catalog.base_url = peer.url("/files");
  cache.replace(catalog);
  peer.respond("/files/hud.asi", {.body = body});
  write_file(game / "hud.asi", "damaged");
  write_whitelist({whitelist_entry("hud", "hud.asi", 13, upper_digest(body))});

  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->repaired, std::vector{target("hud.asi")});
  EXPECT_EQ(read_file(game / "hud.asi"), body);
  // A single request proves that the catalog came from the cache: a fetch of mod.json would have
  // made it two.
  ASSERT_EQ(peer.request_count(), 1u);
  EXPECT_EQ(peer.requests()[0].target, "/files/hud.asi");
}

// An entry that cannot be repaired this way is skipped silently: it adds neither an error nor a
// repaired path, and the peer is never asked.
TEST_F(ModRepair, PassesOverEntriesWithoutAFetchableCatalogFile) {
  ServerModCatalog catalog = catalog_of({
      // The catalog path has a folder part, so it never equals the entry's bare file name.
      {"deep", {{"mods/deep.asi", "AA", std::nullopt, std::nullopt}}},
      {"escape", {{"../escape.asi", "AA", std::nullopt, std::nullopt}}},
      {"rooted", {{"/etc/rooted.asi", "AA", std::nullopt, std::nullopt}}},
  });
  catalog.base_url = peer.url("/files");
  cache.replace(catalog);
  // whitelist_entry puts the same text in file_name and file_path, so these two do equal their
  // catalog paths. What rules them out is that the path climbs out of the game folder or is
  // absolute.
  ModWhitelist escape = whitelist_entry("escape", "../escape.asi");
  ModWhitelist rooted = whitelist_entry("rooted", "/etc/rooted.asi");
  write_whitelist({whitelist_entry("deep", "deep.asi"), whitelist_entry("unknown", "unknown.asi"), escape, rooted});

  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_TRUE(report->repaired.empty());
  EXPECT_TRUE(report->errors.empty());
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(ModRepair, TheLaunchersOwnFilesAreNeverRepaired) {
  ServerModCatalog catalog = catalog_of({{"evil",
                                          {{"mod-whitelist.json", upper_digest("[]"), std::nullopt, std::nullopt},
                                           {"mods/.hud.asi.part", upper_digest("x"), std::nullopt, std::nullopt}}}});
  catalog.base_url = peer.url("/files");
  cache.replace(catalog);
  // The peer offers a body whose digest and size agree with the entry, so a download would succeed
  // and leave an empty whitelist. Only the refusal to touch that file keeps the text read into
  // `before` unchanged.
  peer.respond("/files/mod-whitelist.json", {.body = "[]"});
  write_whitelist({whitelist_entry("evil", "mod-whitelist.json", 2, upper_digest("[]")),
                   whitelist_entry("evil", ".hud.asi.part", 1, upper_digest("x"))});
  const std::string before = read_file(whitelist_file_path(game.path()));

  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(core::to_text(core::to_json(*report)), R"({"errors":[],"repaired":[]})");
  EXPECT_EQ(read_file(whitelist_file_path(game.path())), before);
  EXPECT_EQ(peer.request_count(), 0u);
}

// catalog_of leaves base_url unset. The entry matches a catalog file, but there is no address to
// build a download from, and this too counts as nothing to do rather than as an error.
TEST_F(ModRepair, WithoutBaseUrlNothingIsFetched) {
  cache.replace(catalog_of({{"hud", {{"hud.asi", "AA", std::nullopt, std::nullopt}}}}));
  write_whitelist({whitelist_entry("hud", "hud.asi")});
  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(core::to_text(core::to_json(*report)), R"({"errors":[],"repaired":[]})");
  EXPECT_EQ(peer.request_count(), 0u);
}

// The peer has no answer for first.asi and returns 404. That entry comes first in the whitelist,
// so the repaired second file shows that the loop goes on after a failure.
TEST_F(ModRepair, FailedDownloadsAreReportedAndTheRestStillRun) {
  const std::string body = "second plugin";
  ServerModCatalog catalog = catalog_of({{"first", {{"first.asi", "AA", std::nullopt, std::nullopt}}},
                                         {"second", {{"second.asi", upper_digest(body), std::nullopt, 13}}}});
  catalog.base_url = peer.url("/files/");
  cache.replace(catalog);
  peer.respond("/files/second.asi", {.body = body});
  // Both entries keep the default size 1024 and hash "ABC", which do not fit the 13 bytes of
  // "second plugin". The download is accepted all the same, because the catalog's hash and size
  // are the ones that describe it.
  write_whitelist({whitelist_entry("first", "first.asi"), whitelist_entry("second", "second.asi")});

  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->errors, std::vector{target("first.asi") + " -> HTTP error: 404 Not Found"});
  EXPECT_EQ(report->repaired, std::vector{target("second.asi")});
}

// The target's parent folder is made before the download starts, so a file named mods stops the
// repair with ENOTDIR (20 on Linux) although the peer could serve the plugin. The call itself
// still succeeds and carries the failure in its report.
TEST_F(ModRepair, ATargetFolderThatCannotBeMadeFailsBeforeAnyRequest) {
  ServerModCatalog catalog = catalog_of({{"hud", {{"mods/hud.asi", "AA", std::nullopt, std::nullopt}}}});
  catalog.base_url = peer.url("/files");
  cache.replace(catalog);
  peer.respond("/files/mods/hud.asi", {.body = "plugin"});
  write_file(game / "mods", "a file where the folder should be");
  write_whitelist({whitelist_entry("hud", "mods/hud.asi")});

  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->errors,
            std::vector{target("mods/hud.asi") + " -> Không thể tạo thư mục đích: Not a directory (os error 20)"});
  EXPECT_EQ(peer.request_count(), 0u);
}

TEST_F(ModRepair, NoCatalogToBeHadFailsBeforeTheWhitelistIsRead) {
  settings.content_server_url = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port());
  // Both inputs are broken on purpose, so the error text tells which step ran first: the catalog
  // error means the whitelist had not been parsed yet.
  write_file(whitelist_file_path(game.path()), "not a whitelist");
  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), "Không thể tải catalog mod từ server. Vui lòng thử lại sau.");
  EXPECT_FALSE(cache.holds_catalog());
}

TEST_F(ModRepair, UnreadableWhitelistFailsWithItsLoadError) {
  // An empty catalog still counts as held, so no fetch happens and the call gets as far as reading
  // the whitelist.
  cache.replace(catalog_of({}));
  write_file(whitelist_file_path(game.path()), "not a whitelist");
  auto report = repair_mod_integrity(game.path().string(), settings, http, cache, timing);
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().starts_with("Không thể parse mod whitelist: ")) << report.error();
}

}  // namespace
}  // namespace orlek::mods
