/*
 * Stores a whitelist in a temporary game folder, scans it, and compares the report, the file left
 * behind and the log. An empty ServerCatalogCache makes the scan judge entries by the fallback
 * rules; a filled one makes it judge them by the catalog. The command and start-up forms are
 * tested mainly for how they treat a whitelist that cannot be parsed.
 */
#include "mods/whitelist_scan.hpp"

#include <gtest/gtest.h>

#include "mod_test_support.hpp"

namespace orlek::mods {
namespace {

using namespace testing;

// Saves the list as given, so one mod id may occur several times, which an upsert would not
// produce. The lock is a local and ends with this helper, before the scan starts. A failed ASSERT
// here leaves only the helper, not the calling test.
void store(const fs::path& game, const std::vector<ModWhitelist>& entries) {
  auto held = WhitelistLock::hold(game).value();
  ASSERT_TRUE(save_mod_whitelist(held, entries).has_value());
}

TEST(WhitelistScan, RemovesEntriesThatFailTheFallbackRules) {
  TempFolder game;
  // Only settings.ini passes. The others each break a different rule: the .asi extension, the
  // keyword in robot.ini, and a size one byte over the limit.
  store(game.path(), {whitelist_entry("hud", "settings.ini"), whitelist_entry("hud", "plugin.asi"),
                      whitelist_entry("colors", "robot.ini"), whitelist_entry("hud", "big.dat", 52'428'801)});
  ServerCatalogCache empty;
  LogCapture log;
  auto report = remove_suspicious_whitelist_entries(game.path(), empty);
  ASSERT_TRUE(report.has_value()) << report.error();
  // Comparing the whole text fixes the key names and the order of the removed mods, which follows
  // the stored list. The counts must agree: 4 - 3 = 1.
  EXPECT_EQ(core::to_text(core::to_json(*report)),
            R"({"current_count":1,"message":"Whitelist scan complete. Removed 3 suspicious mods.",)"
            R"("original_count":4,"removed_count":3,"success":true,"suspicious_mods":[)"
            R"("plugin.asi (hud) - Failed security validation","robot.ini (colors) - Failed security validation",)"
            R"("big.dat (hud) - Failed security validation"]})");

  auto kept = load_mod_whitelist(game.path());
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().file_name, "settings.ini");

  auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "SECURITY: Removing suspicious mod from whitelist: robot.ini (colors)"),
            messages.end());
  // The summary must come after the lines for the single entries.
  EXPECT_EQ(messages.back(), "SECURITY: Cleaned whitelist, removed 3 suspicious mods");
}

TEST(WhitelistScan, NothingRemovedLeavesTheFileAsItWas) {
  TempFolder game;
  // Compact text: any rewrite would pretty-print it.
  const std::string compact =
      R"([{"mod_id":"hud","file_name":"gone.ini","file_path":"mods/gone.ini","file_size":1,"file_hash":"x",)"
      R"("mod_type":"t","installed_at":"i","source":"s","metadata":null}])";
  write_file(game / "mod-whitelist.json", compact);
  ServerCatalogCache empty;
  auto report = remove_suspicious_whitelist_entries(game.path(), empty);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->removed_count, 0u);
  EXPECT_EQ(report->current_count, 1u);  // the file is absent, but its recorded values pass
  EXPECT_EQ(report->message, "Whitelist scan complete. Removed 0 suspicious mods.");
  EXPECT_EQ(read_file(game / "mod-whitelist.json"), compact);
}

TEST(WhitelistScan, AbsentWhitelistAndEveryEntryRemoved) {
  TempFolder game;
  ServerCatalogCache empty;
  auto nothing = remove_suspicious_whitelist_entries(game.path(), empty);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_EQ(nothing->original_count, 0u);
  // An absent whitelist counts as an empty one, and scanning it must create no file, neither a
  // whitelist nor anything for the lock.
  EXPECT_TRUE(folder_listing(game.path()).empty());

  store(game.path(), {whitelist_entry("hud", "a.asi"), whitelist_entry("hud", "b.cs")});
  auto all = remove_suspicious_whitelist_entries(game.path(), empty);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->current_count, 0u);
  EXPECT_EQ(all->removed_count, 2u);
  // With both entries gone the list to save is empty, and saving an empty list deletes the file
  // instead of writing [].
  EXPECT_FALSE(fs::exists(game / "mod-whitelist.json"));
}

TEST(WhitelistScan, WithACachedCatalogOnlyCatalogFilesStay) {
  TempFolder game;
  // The rows tell the two rule sets apart: hud.asi would fail the fallback rules by its extension,
  // and sky.ini would pass them. The second entry differs from the first only in the case of its
  // hash.
  store(game.path(), {whitelist_entry("hud", "hud.asi", 5, "AAAA"), whitelist_entry("hud", "hud.asi", 5, "aaaa"),
                      whitelist_entry("sky", "sky.ini", 5, "BBBB")});
  ServerCatalogCache cache;
  cache.replace(catalog_of({{"hud", {{"hud.asi", "AAAA", std::nullopt, std::nullopt}}}}));
  auto report = remove_suspicious_whitelist_entries(game.path(), cache);
  ASSERT_TRUE(report.has_value());
  // The report names hud.asi without its hash, so the kept entry's hash is checked below to show
  // that the right one of the two was removed.
  EXPECT_EQ(report->suspicious_mods, (std::vector<std::string>{"hud.asi (hud) - Failed security validation",
                                                               "sky.ini (sky) - Failed security validation"}));
  auto kept = load_mod_whitelist(game.path());
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().file_hash, "AAAA");
}

TEST(WhitelistScan, CommandFailsWithTheLoadText) {
  TempFolder game;
  // This is valid JSON whose element is not a whitelist record, so the failure comes from reading
  // the record and not from the syntax.
  write_file(game / "mod-whitelist.json", "[1]");
  auto report = scan_and_clean_whitelist(game.path().string());
  ASSERT_FALSE(report.has_value());
  EXPECT_TRUE(report.error().starts_with("Không thể parse mod whitelist: ")) << report.error();
}

TEST(StartupWhitelistScan, LogsWhatItRemovedAndDropsFailuresSilently) {
  TempFolder game;
  store(game.path(), {whitelist_entry("hud", "a.asi"), whitelist_entry("hud", "ok.ini")});
  ServerCatalogCache empty;
  {
    // The inner scope ends this capture before the second one is made, so the later check for an
    // empty log sees nothing from this scan.
    LogCapture log;
    startup_whitelist_scan(game.path(), empty);
    // The start-up summary follows the lines logged by the scan itself, hence the look at the last
    // line only.
    EXPECT_EQ(log.lines().back().message, "SECURITY: Startup scan removed 1 suspicious mods from whitelist");
    EXPECT_EQ(log.lines().back().level, core::log::Level::warn);
  }
  EXPECT_EQ(load_mod_whitelist(game.path())->size(), 1u);

  write_file(game / "mod-whitelist.json", "not json");
  LogCapture log;
  startup_whitelist_scan(game.path(), empty);
  // Even the load failure goes unlogged, and the unparsable text stays on disk as it was.
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(read_file(game / "mod-whitelist.json"), "not json");
}

}  // namespace
}  // namespace orlek::mods
