/*
 * Checks that the mod catalog is fetched over HTTP from a test peer, parsed into records and put
 * in a cache shared by its readers. A successful fetch replaces the cached catalog whole and also
 * returns it; a failed one returns an error text and leaves the cache alone. Readers get either a
 * copy of their own or a shared snapshot, and neither changes when the cache is filled again.
 */
#include "mods/catalog_fetch.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "mod_test_support.hpp"
#include "support/http_peer.hpp"

namespace orlek::mods {
namespace {

using namespace testing;
using orlek::test::HttpPeer;
using orlek::test::PeerResponse;

// Lists hud twice on purpose. The second entry replaces the first, so three entries give two mods,
// and the hud that remains has no files. The first hud has one file with the optional keys and one
// without them.
constexpr const char* full_catalog = R"({
  "version": "2026.12",
  "base_url": "http://files.example/mods/",
  "mods": {
    "hud": {"name": "HUD", "version": "1.2", "files": [
      {"path": "mods/hud.asi", "hash": "AAAA", "file_type": "asi_plugin", "size": 10},
      {"path": "hud.ini", "hash": "BBBB"}
    ]},
    "sky": {"name": "Sky", "version": "0.1", "files": []},
    "hud": {"name": "HUD again", "version": "2.0", "files": []}
  }
})";

// Gives the bare address of the peer; the fetch adds the catalog path itself.
core::Settings settings_for(const HttpPeer& peer) {
  core::Settings settings;
  settings.content_server_url = peer.url("");
  return settings;
}

// Follows one successful fetch from the request to the returned catalog and the cached one.
TEST(CatalogFetch, OneGetOfTheCatalogPathParsedIntoRecords) {
  HttpPeer peer;
  peer.respond("/launcher-pc/mod.json", {.body = full_catalog});
  ServerCatalogCache cache;
  auto catalog = fetch_and_cache_server_catalog(settings_for(peer), core::HttpClient::create(), cache);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();

  // An ASSERT, since the two lines below index the first request.
  ASSERT_EQ(peer.request_count(), 1u);
  EXPECT_EQ(peer.requests()[0].method, "GET");
  EXPECT_EQ(peer.requests()[0].target, "/launcher-pc/mod.json");
  // hud and sky: the repeated name counts once.
  EXPECT_EQ(catalog->mods.size(), 2u);
  EXPECT_EQ(catalog->mods.at("hud").name, "HUD again");  // the later duplicate wins
  // The caller and the cache get equal catalogs from one fetch.
  EXPECT_EQ(cache.copy(), catalog.value());
}

// The reply leaves out base_url, file_type and size. Written back as text they appear as null,
// with the keys in a fixed order, because the whole text is compared.
TEST(CatalogFetch, AnswerCarriesEveryKeyWithAbsentOptionalsAsNull) {
  HttpPeer peer;
  peer.respond(
      "/launcher-pc/mod.json",
      {.body =
           R"({"version":"1","mods":{"hud":{"name":"HUD","version":"1","files":[{"path":"hud.ini","hash":"BB"}]}}})"});
  ServerCatalogCache cache;
  auto catalog = fetch_and_cache_server_catalog(settings_for(peer), core::HttpClient::create(), cache);
  ASSERT_TRUE(catalog.has_value()) << catalog.error();
  EXPECT_EQ(core::to_text(core::to_json(*catalog)),
            R"({"version":"1","base_url":null,"mods":{"hud":{"name":"HUD","version":"1","files":)"
            R"([{"path":"hud.ini","hash":"BB","file_type":null,"size":null}]}}})");
}

// Starts from a filled cache and lets fetches fail in different ways; after each reply in the
// table the cache must still equal the catalog it began with.
TEST(CatalogFetch, FailuresKeepTheCachedCatalog) {
  HttpPeer peer;
  ServerCatalogCache cache;
  auto previous = catalog_of({{"old", {}}});
  // Filled directly, with a mod the replies do not contain, so an overwrite could not go
  // unnoticed.
  cache.replace(previous);

  struct Case {
    const char* name;
    PeerResponse response;
    // Start of the error text. What follows depends on the parser or the network, so it is not
    // compared.
    std::string prefix;
  };
  // The prefix tells two stages apart. A body that arrives but does not parse is a parse failure,
  // and this includes the 404 page and the catalog cut after 20 bytes. With no reply head at all,
  // or none in time, it is a fetch failure.
  const Case cases[] = {
      {"file without hash",
       {.body = R"({"version":"1","mods":{"m":{"name":"n","version":"v","files":[{"path":"a"}]}}})"},
       "Failed to parse server catalog: missing field `hash` at line 1 column"},
      {"HTML error page", {.status = 404, .body = "<html>Not Found</html>"}, "Failed to parse server catalog: "},
      {"body cut short",
       {.body = std::string(full_catalog), .close_after_bytes = 20},
       "Failed to parse server catalog: "},
      {"no answer", {.close_before_head = true}, "Failed to fetch server catalog: "},
      {"too slow",
       {.body = full_catalog, .head_delay = std::chrono::milliseconds(2'000)},
       "Failed to fetch server catalog: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.respond("/launcher-pc/mod.json", c.response);
    // The slow reply holds its head back for 2000 ms, so a limit of 300 ms runs out first while
    // the other replies have time to arrive.
    auto catalog = fetch_and_cache_server_catalog(settings_for(peer), core::HttpClient::create(), cache,
                                                  {.total_timeout = std::chrono::milliseconds(300)});
    ASSERT_FALSE(catalog.has_value());
    EXPECT_TRUE(catalog.error().starts_with(c.prefix)) << catalog.error();
    EXPECT_EQ(cache.copy(), previous);
  }

  // A port that refuses connections: the failure comes before any HTTP is exchanged and still has
  // the fetch prefix.
  core::Settings refused;
  refused.content_server_url = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port());
  auto unreachable = fetch_and_cache_server_catalog(refused, core::HttpClient::create(), cache);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_TRUE(unreachable.error().starts_with("Failed to fetch server catalog: ")) << unreachable.error();
}

// Two fetches through one cache, with readers in between.
TEST(CatalogCache, StartsEmptyIsReplacedWholeAndHandsOutCopies) {
  ServerCatalogCache cache;
  EXPECT_FALSE(cache.holds_catalog());
  // Before the first fill a reader gets no catalog, which differs from a catalog without mods.
  EXPECT_EQ(clone_cached_catalog(cache), std::nullopt);

  HttpPeer peer;
  // The first request gets the full catalog and the second one with sky alone, so hud must vanish
  // between them.
  peer.respond_sequence(
      "/launcher-pc/mod.json",
      {{.body = full_catalog}, {.body = R"({"version":"2","mods":{"sky":{"name":"Sky","version":"1","files":[]}}})"}});
  ASSERT_TRUE(fetch_and_cache_server_catalog(settings_for(peer), core::HttpClient::create(), cache).has_value());
  auto first = clone_cached_catalog(cache);
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->mods.contains("hud"));

  first->mods.clear();  // a reader's copy is its own
  // Asks the cache again: the mods cleared from the first copy are still there.
  EXPECT_TRUE(clone_cached_catalog(cache)->mods.contains("hud"));

  ASSERT_TRUE(fetch_and_cache_server_catalog(settings_for(peer), core::HttpClient::create(), cache).has_value());
  auto second = clone_cached_catalog(cache);
  EXPECT_EQ(second->version, "2");
  EXPECT_FALSE(second->mods.contains("hud"));  // a mod gone from the server is gone from the cache
}

// Unlike a clone, a snapshot is a pointer to the cached catalog. A replacement puts a new catalog
// in the cache and leaves the old one to those who still hold it.
TEST(CatalogCache, SnapshotsAreSharedAndOutliveAReplacement) {
  ServerCatalogCache cache;
  // Null until the first fill, so a reader has to check before using it.
  EXPECT_EQ(cache.snapshot(), nullptr);

  ServerModCatalog first{.version = "1", .base_url = std::nullopt, .mods = {{"hud", {"HUD", "1", {}}}}};
  cache.replace(first);
  auto held = cache.snapshot();
  ASSERT_NE(held, nullptr);
  // Compares pointers, not contents: a copy made for each reader would fail here.
  EXPECT_EQ(cache.snapshot(), held);  // every reader of one fill sees the same catalog

  first.mods.clear();  // the cache keeps its own copy of what it was given
  EXPECT_TRUE(held->mods.contains("hud"));

  cache.replace(ServerModCatalog{.version = "2", .base_url = std::nullopt, .mods = {}});
  EXPECT_EQ(held->version, "1");  // a reader's snapshot stays as it was
  // A snapshot taken after the replacement sees the new catalog, while held still points to
  // version 1.
  EXPECT_EQ(cache.snapshot()->version, "2");
  EXPECT_EQ(clone_cached_catalog(cache)->version, "2");
}

TEST(CatalogFetch, LoggedWithTheAddressAndTheModCount) {
  HttpPeer peer;
  peer.respond("/launcher-pc/mod.json", {.body = full_catalog});
  // Created before the fetch, so that both of its lines are captured.
  LogCapture log;
  ServerCatalogCache cache;
  ASSERT_TRUE(fetch_and_cache_server_catalog(settings_for(peer), core::HttpClient::create(), cache).has_value());
  // The list is compared whole, so an extra line would fail too. The count is 2 because it is
  // taken after the repeated hud has been merged.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Fetching server catalog from: " + peer.url("/launcher-pc/mod.json"),
                                "Successfully loaded server catalog with 2 mods",
                            }));
}

}  // namespace
}  // namespace orlek::mods
