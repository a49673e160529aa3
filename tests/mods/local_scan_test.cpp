/*
 * Runs whole scans of a folder on disk against a local HTTP peer that plays the content server,
 * and compares the answered inventory with the files the scan leaves behind. A test lays out game
 * files, a whitelist and a catalog; scan() then fetches the catalog, matches files with whitelist
 * entries, adds catalog files that are on disk but in no entry, and stores the whitelist again. A
 * fixed clock makes the timestamps predictable. Folder and catalog cache live as long as the
 * fixture, so a second scan in the same test starts from what the first one wrote.
 */
#include "mods/local_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <thread>

#include "core/sha256.hpp"
#include "mod_test_support.hpp"
#include "support/http_peer.hpp"

namespace orlek::mods {
namespace {

using namespace testing;
using orlek::test::HttpPeer;

// sha256_hex answers lower-case digits, while the scan's own entries are expected with the
// catalog's upper-case ones.
std::string upper_digest(const std::string& bytes) { return core::to_upper_ascii(core::sha256_hex(bytes)); }

class FixedClock final : public core::Clock {
 public:
  [[nodiscard]] core::SystemTime now() const override {
    // 1,797,410,435 seconds after the Unix epoch is 2026-12-16 08:40:35 UTC, and the 120 ms become
    // the fraction ".120".
    return core::SystemTime(std::chrono::seconds(1'797'410'435)) + std::chrono::milliseconds(120);
  }
};
// FixedClock's instant as the scan writes it, with three fraction digits and "+00:00" instead of
// "Z". Change it together with the clock.
constexpr const char* fixed_time_text = "2026-12-16T08:40:35.120+00:00";

// Gives each test a fresh peer, scratch folder and cache, because googletest builds a new fixture
// object per test.
class LocalModScan : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the peer already has its address and folder its
  // path. Without the created folder a scan would fail at the whitelist write.
  LocalModScan() {
    settings.content_server_url = peer.url("");
    fs::create_directories(folder);
  }

  // The path is the one a scan requests below content_server_url. A test that leaves this out
  // still gets an inventory, as the digest test below shows.
  void serve_catalog(const ServerModCatalog& catalog) {
    peer.respond("/launcher-pc/mod.json", {.body = core::to_text(core::to_json(catalog))});
  }
  // Stores the entries as given, unchecked and in order, so a test can plant duplicates or paths
  // that leave the folder.
  void write_whitelist(const std::vector<ModWhitelist>& entries) {
    write_file(whitelist_file_path(folder), mod_whitelist_text(entries));
  }
  // Creates a new HTTP client per call but passes the same folder and cache, so a repeated scan
  // builds on the one before.
  std::expected<LocalModInventory, std::string> scan() {
    return build_local_mod_inventory(folder.string(), settings, core::HttpClient::create(), cache,
                                     {.connect_timeout = std::chrono::milliseconds(2'000)}, clock);
  }

  // Reduces the details to "type path" and sorts them, since a directory walk promises no order.
  // The reason and suggestion texts are checked in the layout test instead.
  static std::vector<std::string> detail_texts(const LocalModInventory& inventory) {
    std::vector<std::string> out;
    for (const ModScanDetail& detail : inventory.scan_results.details) {
      out.push_back(detail.file_type + " " + detail.file_path);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  HttpPeer peer;
  TempFolder scratch;
  // The game folder, inside the scratch folder so that paths reaching out of it stay in the scratch.
  fs::path folder = scratch / "game";
  core::Settings settings;
  // Receives the catalog that a scan fetched; the first test reads it back with copy().
  ServerCatalogCache cache;
  FixedClock clock;
};

TEST_F(LocalModScan, ChecksWhitelistedFilesListsStrangersAndRegistersCatalogFiles) {
  const std::string hud = "hud plugin";
  const std::string sky = "sky script";
  write_file(folder / "mods/hud.asi", hud);
  write_file(folder / "cleo/sky.cs", sky);
  write_file(folder / "notes.txt", "n");
  write_file(folder / "x.CS", "x");
  // These four appear in no count and no detail, not even in total_files. "Plugin.DLL" shows that
  // the extension is compared without regard to case.
  for (const char* ignored : {"Plugin.DLL", "game.exe", "mods/driver.sys", ".gitkeep"})
    write_file(folder / ignored, "-");
  // This file exists, so the whitelist entry and the catalog entry that name it are turned down
  // for where it lies and not because it is absent.
  write_file(scratch / "outside.asi", "outside");
  // Symbolic links below the walked folders are not followed.
  write_file(scratch / "elsewhere/linked.asi", "linked");
  fs::create_directory_symlink(scratch / "elsewhere", folder / "linked-folder");
  fs::create_symlink(scratch / "outside.asi", folder / "linked.asi");

  // The scan accepts a whitelist digest in either case: hash_valid is expected to be true for this
  // one. A download, in contrast, refuses a lower-case expected hash.
  ModWhitelist hud_entry = whitelist_entry("hud", "hud.asi", hud.size(), core::sha256_hex(hud));  // lower case
  hud_entry.file_path = "mods/hud.asi";
  ModWhitelist gone = whitelist_entry("gone", "gone.ini");
  ModWhitelist escaping = whitelist_entry("escape", "../outside.asi");
  // hud_entry stands between two entries that will be dropped, so the check of the stored list
  // also covers removal at both ends.
  write_whitelist({gone, hud_entry, escaping});

  // Only cleo/sky.cs can be registered. cleo/absent.cs is not on disk and is passed over without
  // counting as missing.
  ServerModCatalog catalog = catalog_of({
      {"sky",
       {{"cleo/sky.cs", upper_digest(sky), std::nullopt, std::nullopt},
        {"cleo/absent.cs", "AA", std::nullopt, std::nullopt}}},
      {"escape", {{"../outside.asi", "AA", std::nullopt, std::nullopt}}},
  });
  serve_catalog(catalog);

  auto inventory = scan();
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  const ModScanResult& counts = inventory->scan_results;
  // hud.asi is reached by the walks of the game folder and of mods, and examined once; the whitelist
  // file itself is a stranger like notes.txt.
  EXPECT_EQ(counts.total_files, 5u);
  // hud.asi comes in through the whitelist and sky.cs through the catalog. sky.cs counts twice,
  // first as unknown in the walk and then as a mod, which is why 2 + 4 is more than the total of
  // 5.
  EXPECT_EQ(counts.mod_files, 2u);
  // cleo/sky.cs, x.CS, notes.txt and mod-whitelist.json.
  EXPECT_EQ(counts.unknown_files, 4u);
  EXPECT_EQ(counts.corrupted_files, 0u);
  EXPECT_EQ(counts.missing_files, 0u);
  EXPECT_EQ(detail_texts(*inventory),
            (std::vector<std::string>{"auto_detected cleo/sky.cs", "cleo_script cleo/sky.cs", "cleo_script x.CS",
                                      "mod mods/hud.asi", "unknown mod-whitelist.json", "unknown notes.txt"}));

  // Mods matched through the whitelist come first, those added from the catalog after them; the
  // indexes below rely on that.
  ASSERT_EQ(inventory->installed_mods.size(), 2u);
  const InstalledModInfo& found = inventory->installed_mods[0];
  EXPECT_EQ(found.mod_id, "hud");
  // A mod found through its whitelist entry has no catalog id, while an auto-detected one carries
  // the catalog's mod id in both fields.
  EXPECT_EQ(found.catalog_id, std::nullopt);
  EXPECT_EQ(found.status, "active");
  EXPECT_EQ(found.last_verified, fixed_time_text);
  EXPECT_EQ(core::to_text(core::to_json(found.verification_status)),
            R"({"file_exists":true,"hash_valid":true,"size_valid":true,"last_check":")" + std::string(fixed_time_text) +
                R"("})");
  const InstalledModInfo& detected = inventory->installed_mods[1];
  EXPECT_EQ(detected.mod_id, "sky");
  EXPECT_EQ(detected.catalog_id, "sky");
  EXPECT_EQ(detected.status, "active");

  // The entry a scan makes up for a catalog file: the name is the last part of the path, the time
  // is that of the scan and there is no metadata.
  ModWhitelist sky_entry{.mod_id = "sky",
                         .file_name = "sky.cs",
                         .file_path = "cleo/sky.cs",
                         .file_size = sky.size(),
                         .file_hash = upper_digest(sky),
                         .mod_type = "auto_detected",
                         .installed_at = fixed_time_text,
                         .source = "server_catalog",
                         .metadata = nullptr};
  // The entries whose files are gone or lie outside the folder were cleaned up, in no count.
  const std::vector<ModWhitelist> expected_whitelist{hud_entry, sky_entry};
  EXPECT_EQ(inventory->mod_whitelist, expected_whitelist);
  // The answered list and the stored file have to agree byte for byte, as the next scan starts
  // from the file.
  EXPECT_EQ(read_file(whitelist_file_path(folder)), mod_whitelist_text(expected_whitelist));
  EXPECT_EQ(inventory->version, "1.0.0");
  EXPECT_EQ(inventory->game_path, folder.string());
  EXPECT_EQ(inventory->last_scan, fixed_time_text);
  EXPECT_EQ(counts.scan_date, fixed_time_text);
  EXPECT_EQ(cache.copy(), catalog);

  // The next scan finds the registered catalog file through the whitelist.
  auto again = scan();
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->scan_results.mod_files, 2u);
  EXPECT_EQ(again->scan_results.unknown_files, 4u);  // notes.txt, x.CS and the two files of the scan
  EXPECT_EQ(again->mod_whitelist, expected_whitelist);
}

// The catalog claims the launcher's own files, once in another letter case, beside one real mod
// file. Only the real one may become an entry, or the launcher's data would be treated as a mod.
TEST_F(LocalModScan, TheLaunchersOwnFilesAreNeverAutoDetected) {
  write_file(folder / "integrity-cache.json", "{}");
  write_file(folder / "integrity-cache.json.bak", "{}");
  write_file(folder / "mods/.hud.asi.part", "a download in flight");
  write_file(folder / "mods/hud.asi", "plugin");
  write_whitelist({whitelist_entry("keep", "keep.ini")});
  // The entry "keep" survives only because its file exists; the scan drops entries whose files are
  // gone.
  write_file(folder / "keep.ini", "x");
  serve_catalog(catalog_of({{"evil",
                             {{"mod-whitelist.json", "A", std::nullopt, std::nullopt},
                              {"mod-inventory.json", "A", std::nullopt, std::nullopt},
                              {"integrity-cache.json", "A", std::nullopt, std::nullopt},
                              {"Integrity-Cache.json.bak", "A", std::nullopt, std::nullopt},
                              {"mods/.hud.asi.part", "A", std::nullopt, std::nullopt},
                              {"mods/hud.asi", "B", std::nullopt, std::nullopt}}}}));
  auto inventory = scan();
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  // Reads the stored file rather than the answered inventory, so it proves what later runs will
  // find.
  const std::vector<ModWhitelist> entries = load_mod_whitelist(folder).value();
  std::vector<std::string> whitelisted;
  for (const ModWhitelist& entry : entries) whitelisted.push_back(entry.file_path);
  EXPECT_EQ(whitelisted, (std::vector<std::string>{"keep.ini", "mods/hud.asi"}));
}

// Compares the whole text, so key order, indentation and the spelling of null are part of the
// check.
TEST_F(LocalModScan, TheInventoryFileIsWrittenInItsExactLayout) {
  const std::string hud = "hud plugin";
  write_file(folder / "mods/hud.asi", hud);
  serve_catalog(catalog_of({{"hud", {{"mods/hud.asi", upper_digest(hud), std::nullopt, std::nullopt}}}}));
  ASSERT_TRUE(scan().has_value());

  const std::string time = fixed_time_text;
  // {game} and {ms} stand for the two values that vary. The one file is both unknown and
  // auto-detected, hence two details for a total of 1; its size of 10 is the length of "hud
  // plugin".
  const std::string expected = R"({
  "version": "1.0.0",
  "last_scan": ")" + time + R"(",
  "game_path": "{game}",
  "installed_mods": [
    {
      "mod_id": "hud",
      "catalog_id": "hud",
      "file_name": "hud.asi",
      "file_path": "mods/hud.asi",
      "file_size": 10,
      "file_hash": ")" + upper_digest(hud) +
                               R"(",
      "mod_type": "auto_detected",
      "status": "active",
      "installed_at": ")" + time +
                               R"(",
      "last_verified": ")" + time +
                               R"(",
      "source": "server_catalog",
      "metadata": null,
      "verification_status": {
        "file_exists": true,
        "hash_valid": true,
        "size_valid": true,
        "last_check": ")" + time +
                               R"("
      }
    }
  ],
  "mod_whitelist": [
    {
      "mod_id": "hud",
      "file_name": "hud.asi",
      "file_path": "mods/hud.asi",
      "file_size": 10,
      "file_hash": ")" + upper_digest(hud) +
                               R"(",
      "mod_type": "auto_detected",
      "installed_at": ")" + time +
                               R"(",
      "source": "server_catalog",
      "metadata": null
    }
  ],
  "scan_results": {
    "total_files": 1,
    "mod_files": 1,
    "unknown_files": 1,
    "corrupted_files": 0,
    "missing_files": 0,
    "scan_duration": {ms},
    "scan_date": ")" + time + R"(",
    "details": [
      {
        "file_path": "mods/hud.asi",
        "file_type": "asi_plugin",
        "mod_id": null,
        "reason": "File không có trong whitelist",
        "suggestion": "Có thể là mod chưa được đăng ký"
      },
      {
        "file_path": "mods/hud.asi",
        "file_type": "auto_detected",
        "mod_id": "hud",
        "reason": "Tự động phát hiện từ server catalog",
        "suggestion": null
      }
    ]
  }
})";
  std::string written = read_file(folder / "mod-inventory.json");
  // The folder's path and the scan's duration differ from run to run.
  const std::string game = folder.string();
  // std::string::replace throws when given npos, so the test has to stop here if the path is not
  // in the text. The path is expected once, as game_path; other paths are relative to it.
  ASSERT_TRUE(written.find(game) != std::string::npos);
  written.replace(written.find(game), game.size(), "{game}");
  written = std::regex_replace(written, std::regex(R"("scan_duration": \d+)"), R"("scan_duration": {ms})");
  EXPECT_EQ(written, expected);
}

// Entry a has the right size of 4 but a foreign digest and is corrupted. Entry b claims 99 bytes
// for a file of 4 but has the right digest, so it stays active and only size_valid turns false.
TEST_F(LocalModScan, DigestDecidesCorruptionAndSizeOnlyItsFlag) {
  write_file(folder / "right-size.ini", "aaaa");
  write_file(folder / "other-size.ini", "bbbb");
  ModWhitelist changed = whitelist_entry("a", "right-size.ini", 4, upper_digest("not aaaa"));
  ModWhitelist resized = whitelist_entry("b", "other-size.ini", 99, upper_digest("bbbb"));
  write_whitelist({changed, resized});

  auto inventory = scan();
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  ASSERT_EQ(inventory->installed_mods.size(), 2u);
  // Returns a copy and dereferences the search result unchecked, so the id has to be in the list.
  auto by_id = [&](const std::string& id) {
    return *std::ranges::find(inventory->installed_mods, id, &InstalledModInfo::mod_id);
  };
  EXPECT_EQ(by_id("a").status, "corrupted");
  EXPECT_FALSE(by_id("a").verification_status.hash_valid);
  EXPECT_TRUE(by_id("a").verification_status.size_valid);
  EXPECT_EQ(by_id("b").status, "active");
  EXPECT_FALSE(by_id("b").verification_status.size_valid);
  EXPECT_EQ(inventory->scan_results.corrupted_files, 1u);
}

TEST_F(LocalModScan, APathNamedTwiceIsMatchedWithItsFirstEntryAndRegisteredOnce) {
  write_file(folder / "mods/x.asi", "x");
  write_file(folder / "mods/y.asi", "y");
  ModWhitelist first = whitelist_entry("first", "x.asi", 1, upper_digest("x"));
  first.file_path = "mods/x.asi";
  ModWhitelist second = whitelist_entry("second", "x.asi", 1, upper_digest("not x"));
  second.file_path = "mods/x.asi";
  write_whitelist({first, second});
  // Two catalog mods list the same file: the first one visited registers it, the second finds it.
  serve_catalog(catalog_of({{"p", {{"mods/y.asi", "AA", std::nullopt, std::nullopt}}},
                            {"q", {{"mods/y.asi", "BB", std::nullopt, std::nullopt}}}}));

  auto inventory = scan();
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  ASSERT_EQ(inventory->installed_mods.size(), 2u);
  EXPECT_EQ(inventory->installed_mods[0].mod_id, "first");
  EXPECT_EQ(inventory->installed_mods[0].status, "active");
  EXPECT_EQ(inventory->installed_mods[1].mod_id, "p");
  EXPECT_EQ(inventory->scan_results.mod_files, 2u);
  EXPECT_EQ(inventory->scan_results.corrupted_files, 0u);
  // Both entries for mods/x.asi stay in the list although only the first was matched; the third is
  // the one registered from the catalog.
  ASSERT_EQ(inventory->mod_whitelist.size(), 3u);
  EXPECT_EQ(inventory->mod_whitelist[1], second);
  EXPECT_EQ(inventory->mod_whitelist[2].file_path, "mods/y.asi");
  // "AA" is the digest that mod p lists, taken over as it stands and not computed from the file's
  // content "y". A "BB" here would mean that q had registered the file.
  EXPECT_EQ(inventory->mod_whitelist[2].file_hash, "AA");
}

TEST_F(LocalModScan, WithoutACatalogAnEmptyFolderAnswersZerosAndWritesAnEmptyList) {
  // Connections to this port are refused, so the fetch fails. The scan only logs that and goes on
  // without auto-detection.
  settings.content_server_url = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port());
  LogCapture log;
  auto inventory = scan();
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  EXPECT_EQ(core::to_text(core::to_json(inventory->scan_results.details)), "[]");
  for (std::uint64_t count : {inventory->scan_results.total_files, inventory->scan_results.mod_files,
                              inventory->scan_results.unknown_files, inventory->scan_results.missing_files}) {
    EXPECT_EQ(count, 0u);
  }
  // The file is written even when there was none before. It comes after the walks, since otherwise
  // it would have been counted as a stranger above.
  EXPECT_EQ(read_file(whitelist_file_path(folder)), "[]");
  auto messages = log.messages();
  EXPECT_NE(std::ranges::find(messages, "Failed to load server catalog for auto-detection"), messages.end());
}

// Text that does not parse counts as an empty list in a scan and does not fail it. The old content
// is lost, because the new list is written over it.
TEST_F(LocalModScan, AnUnreadableWhitelistIsReplacedByTheAutoDetectedEntries) {
  write_file(whitelist_file_path(folder), "not a whitelist");
  write_file(folder / "mods/sky.asi", "sky");
  serve_catalog(catalog_of({{"sky", {{"mods/sky.asi", "AA", std::nullopt, std::nullopt}}}}));
  auto inventory = scan();
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  auto stored = load_mod_whitelist(folder);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0].file_path, "mods/sky.asi");
}

// Neither the refused catalog nor the walk of an absent folder ends the scan, so the first error
// reported is that of the write. The folder must not be created on the way.
TEST_F(LocalModScan, AGameFolderThatDoesNotExistFailsAtTheWhitelistWrite) {
  settings.content_server_url = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port());
  auto inventory = build_local_mod_inventory((scratch / "absent").string(), settings, core::HttpClient::create(), cache,
                                             {.connect_timeout = std::chrono::milliseconds(2'000)}, clock);
  ASSERT_FALSE(inventory.has_value());
  EXPECT_EQ(inventory.error(), "Không thể lưu whitelist: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(scratch / "absent"));
}

// The test holds the whitelist lock while a scan runs in another thread. If the scan took the lock
// before its request, a slow server would block every other whitelist user, and here no request
// would arrive while the lock is held.
TEST_F(LocalModScan, FetchesTheCatalogBeforeTakingTheWhitelistLock) {
  serve_catalog(catalog_of({}));
  // Written by the scanning thread, so it may be read only after join().
  std::optional<std::expected<LocalModInventory, std::string>> inventory;
  std::thread scanning;
  {
    auto held = WhitelistLock::hold(folder).value();
    scanning = std::thread([&] { inventory = scan(); });
    // An EXPECT and not an ASSERT: returning here would destroy a joinable std::thread, which ends
    // the program. The lock is released at the closing brace, which lets the scan finish.
    EXPECT_TRUE(peer.wait_for_requests(1));
  }
  scanning.join();
  ASSERT_TRUE(inventory.has_value());
  EXPECT_TRUE(inventory->has_value());
}

// A scan reads the whitelist, changes it and writes it back. Unless that is one step under the
// lock, an entry added in between would be overwritten and the final count would fall below 20.
TEST_F(LocalModScan, EntriesAddedDuringAScanSurviveIt) {
  serve_catalog(catalog_of({}));
  constexpr int added = 20;
  // The files have to exist before their entries do, or the scan would rightly drop the entries as
  // gone.
  for (int index = 0; index < added; ++index) write_file(folder / ("mods/m" + std::to_string(index) + ".ini"), "x");
  std::thread adding([&] {
    for (int index = 0; index < added; ++index) {
      ModWhitelist entry = whitelist_entry("m" + std::to_string(index), "m" + std::to_string(index) + ".ini");
      entry.file_path = "mods/" + entry.file_name;
      // A failed ASSERT leaves only this lambda; the test itself goes on and still joins the
      // thread.
      ASSERT_TRUE(upsert_whitelist_entry(folder, entry).has_value());
    }
  });
  auto inventory = scan();
  // Joined before the next ASSERT, so that an early return does not destroy a running thread.
  adding.join();
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  EXPECT_EQ(load_mod_whitelist(folder)->size(), static_cast<std::size_t>(added));
}

// Only the last extension decides, in any letter case. A leading dot alone starts no extension, so
// ".cs" is unknown, as are an empty extension and one with a byte that is not valid UTF-8.
TEST(UnknownFileKind, ByLowerCasedExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"a.cleo", "cleo_script"}, {"x.CS", "cleo_script"}, {"p.Asi", "asi_plugin"}, {"car.dff", "vehicle_model"},
      {"t.TXD", "texture_file"}, {"s.wav", "audio_file"}, {"m.mp3", "audio_file"}, {"b.sf", "sound_file"},
      {"notes.txt", "unknown"},  {"README", "unknown"},   {".cs", "unknown"},      {"a.", "unknown"},
      {"a.c\xff", "unknown"},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(unknown_file_type_by_extension(name), kind) << name;
}

}  // namespace
}  // namespace orlek::mods
