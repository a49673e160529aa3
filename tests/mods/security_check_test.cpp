/*
 * Runs validate_mod_security over tables of inputs, first with no catalog, where the fallback
 * rules on name, extension and size decide, then with a catalog, where a listing of the mod's file
 * and hash decides. The last argument selects between the two: std::nullopt brings in the fallback
 * rules. A further test captures the log to fix the wording, order and level of the findings. The
 * last test covers the helpers that split a path into its final name and its parent folder.
 */
#include "mods/security_check.hpp"

#include <gtest/gtest.h>

#include "mod_test_support.hpp"
#include "mods/path_names.hpp"

namespace orlek::mods {
namespace {

using namespace testing;

struct CheckCase {
  const char* name;
  std::string mod_id;
  std::string file_name;
  std::string path;
  std::string hash;
  std::uint64_t size;
  SecurityVerdict verdict;
};

// To pass, a file needs an allowed extension, no keyword in its file name or mod id, and at most
// 52'428'800 bytes (50 * 1024 * 1024). Each row has the same hash, so this table says nothing
// about hashes.
TEST(SecurityCheck, FallbackRulesTable) {
  const auto pass = SecurityVerdict::pass;
  const auto fail = SecurityVerdict::fail;
  // The bytes E2 84 AA are U+212A, the Kelvin sign, which lower-cases to a plain k, so that name
  // becomes hack.ini; ASCII-only lower-casing would miss it. The extension comes from the path:
  // file name "a" passes because its path ends in a.tmp, and notes.ini fails because its path ends
  // in notes.asi.
  const CheckCase cases[] = {
      {"allowed extension", "hud", "settings.ini", "/g/settings.ini", "h", 1024, pass},
      {"extension lower-cased", "hud", "Settings.INI", "/g/Settings.INI", "h", 1024, pass},
      {"every allowed extension counts", "hud", "a", "/g/a.tmp", "h", 1024, pass},
      {"keyword in the file name", "hud", "robot.ini", "/g/robot.ini", "h", 1024, fail},
      {"keyword in the mod id", "Spawner", "colors.txt", "/g/colors.txt", "h", 1024, fail},
      {"keyword after Unicode lower-casing", "hud", "HAC\xE2\x84\xAA.ini", "/g/x.ini", "h", 1024, fail},
      {"extension not allowed", "hud", "plugin.asi", "/g/plugin.asi", "h", 1, fail},
      {"name that is only an extension", "hud", ".ini", "/g/.ini", "h", 1024, fail},
      {"no extension", "hud", "readme", "/g/readme", "h", 1024, fail},
      {"the path decides the extension", "hud", "notes.ini", "/g/notes.asi", "h", 1024, fail},
      {"size at the limit", "hud", "data.dat", "/g/data.dat", "h", 52'428'800, pass},
      {"one byte over the limit", "hud", "data.dat", "/g/data.dat", "h", 52'428'801, fail},
      {"path without a last name", "hud", "x.ini", "/g/..", "h", 1024, fail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_mod_security(c.mod_id, c.file_name, c.path, c.hash, c.size, std::nullopt), c.verdict);
  }
}

TEST(SecurityCheck, CatalogRulesTable) {
  // twin.asi is listed twice with different hashes, so a search that stopped at the first listing
  // of a name would refuse the second.
  auto catalog = catalog_of({
      {"hud",
       {{"hud.asi", "ABCD", std::nullopt, std::nullopt},
        {"cleo/x.cs", "EEEE", std::nullopt, std::nullopt},
        {"twin.asi", "1111", std::nullopt, std::nullopt},
        {"twin.asi", "2222", std::nullopt, std::nullopt}}},
      {"other", {{"other.asi", "FFFF", std::nullopt, std::nullopt}}},
  });
  const auto pass = SecurityVerdict::pass;
  const auto fail = SecurityVerdict::fail;
  // The path's last name is what must equal the listed name, so "HUD mod" can pass and the listing
  // cleo/x.cs cannot match x.cs. The first row is far above the fallback size limit and still
  // passes.
  const CheckCase cases[] = {
      {"name and hash listed", "hud", "HUD mod", "/g/mods/hud.asi", "ABCD", 999'999'999, pass},
      {"hash compared exactly", "hud", "HUD mod", "/g/mods/hud.asi", "abcd", 1, fail},
      {"mod id not in the catalog", "missing", "x", "/g/mods/hud.asi", "ABCD", 1, fail},
      {"another mod's file", "other", "x", "/g/mods/hud.asi", "ABCD", 1, fail},
      {"catalog path with a folder never matches", "hud", "x", "/g/cleo/x.cs", "EEEE", 1, fail},
      {"either of two listings", "hud", "x", "/g/twin.asi", "2222", 1, pass},
      {"no keyword or extension rule", "hud", "cheat.exe", "/g/hud.asi", "ABCD", 1, pass},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(validate_mod_security(c.mod_id, c.file_name, c.path, c.hash, c.size, catalog), c.verdict);
  }
  // A catalog without mods lists nothing, so even the name and hash accepted above fail.
  EXPECT_EQ(validate_mod_security("hud", "x", "/g/hud.asi", "ABCD", 1, catalog_of({})), fail);
}

TEST(SecurityCheck, FindingsAreLoggedWithTheSecurityPrefix) {
  LogCapture log;
  auto catalog = catalog_of({{"hud", {{"hud.asi", "ABCD", std::nullopt, std::nullopt}}}});
  validate_mod_security("hud", "HUD", "/g/hud.asi", "ABCD", 1, catalog);
  validate_mod_security("hud", "HUD", "/g/hud.asi", "0000", 1, catalog);
  validate_mod_security("gone", "Gone", "/g/hud.asi", "ABCD", 1, catalog);
  validate_mod_security("hud", "a.ini", "/g/a.ini", "", 1, std::nullopt);
  validate_mod_security("hud", "a.asi", "/g/a.asi", "", 1, std::nullopt);
  // Five calls give six lines: each catalog check logs one, a fallback pass logs only the notice,
  // and a fallback failure adds a second line after its notice.
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "SECURITY: Mod HUD (hud) validated against server catalog",
                                "SECURITY: Mod HUD (hud) file doesn't match server catalog",
                                "SECURITY: Mod Gone (gone) not found in server catalog",
                                "SECURITY: Server catalog not available, using fallback validation for a.ini (hud)",
                                "SECURITY: Server catalog not available, using fallback validation for a.asi (hud)",
                                "SECURITY: Mod a.asi (hud) failed fallback validation",
                            }));
  for (const auto& line : log.lines()) EXPECT_EQ(line.target, "orlek");
  EXPECT_EQ(log.lines()[1].level, core::log::Level::warn);
  EXPECT_EQ(log.lines()[0].level, core::log::Level::info);
}

TEST(PathNames, LastComponentAndParentReadLikeTheWhitelistProducers) {
  struct Case {
    std::string path;
    std::optional<std::string> name;
    // nullopt means there is no parent at all, as for "/"; an empty string is the parent of a bare
    // name such as abc.asi.
    std::optional<std::string> parent;
  };
  // Doubled slashes, inner "." parts and a trailing slash vanish, but a leading "./" counts,
  // giving the parent ".". A last part that is ".." or not UTF-8 has no name, yet its parent is
  // still known.
  const Case cases[] = {
      {"/g/mods/abc.asi", "abc.asi", "/g/mods"},
      {"/g/mods/abc.asi/", "abc.asi", "/g/mods"},
      {"/g//mods/./abc.asi", "abc.asi", "/g/mods"},
      {"abc.asi", "abc.asi", ""},
      {"mods", "mods", ""},
      {"/abc.asi", "abc.asi", "/"},
      {"/", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"/g/..", std::nullopt, "/g"},
      {"./abc.asi", "abc.asi", "."},
      {".", std::nullopt, ""},
      {"/g/\xff.asi", std::nullopt, "/g"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(last_name_component(c.path), c.name);
    EXPECT_EQ(parent_folder(c.path), c.parent);
  }
}

}  // namespace
}  // namespace orlek::mods
