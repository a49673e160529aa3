/*
 * Covers loading, saving and upserting the mod-whitelist.json of a game folder, each test in a
 * temporary folder of its own. Loading takes just the folder, while saving takes a held
 * WhitelistLock, which stands for the folder and carries the disk used for the changes. Upserting
 * accepts either the held lock or the folder. Failures are checked by their text, a fixed message
 * followed by the parser's or the system's own words.
 */
#include "mods/whitelist.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/fake_disk.hpp"

#include "mod_test_support.hpp"

namespace orlek::mods {
namespace {

using namespace testing;

// A bare object without brackets: wrapped in [ ] it is a valid list of one, and alone it is a root
// of the wrong type.
constexpr const char* one_entry =
    R"({"mod_id":"hud","file_name":"hud.ini","file_path":"hud.ini","file_size":10,"file_hash":"AB",)"
    R"("mod_type":"auto_detected","installed_at":"2026-12-16T08:40:35+00:00","source":"server_catalog","metadata":null})";

struct LoadCase {
  const char* name;
  std::string text;
  std::size_t entries;  // when accepted
  std::string error;    // empty: accepted
};

// A record may be an object or an array of its nine values in order. Unknown keys are skipped, but
// a repeated key is refused, and metadata must be present even when it is null.
TEST(WhitelistLoad, RecordRulesTable) {
  // The column is that of the character where reading stopped, counted from 1. In [["a","b","c",-1
  // the two brackets and three strings with their commas fill columns 1 to 14, so -1 ends at
  // column 16. In [["hud"]] the short record is noticed at its closing bracket, column 8. Text
  // that is not UTF-8 is refused before any parsing, so it gets the read message and no column.
  const LoadCase cases[] = {
      {"empty array", "[]", 0, ""},
      {"object form", std::string("[") + one_entry + "]", 1, ""},
      {"array form", R"([["hud","hud.ini","hud.ini",10,"AB","t","now","s",{"x":1}]])", 1, ""},
      {"extra key ignored",
       R"([{"mod_id":"a","file_name":"b","file_path":"c","file_size":1,"file_hash":"d","mod_type":"e",)"
       R"("installed_at":"f","source":"g","metadata":null,"note":"x"}])",
       1, ""},
      {"metadata missing",
       R"([{"mod_id":"a","file_name":"b","file_path":"c","file_size":1,"file_hash":"d","mod_type":"e",)"
       R"("installed_at":"f","source":"g"}])",
       0, "Không thể parse mod whitelist: missing field `metadata` at line 1 column 124"},
      {"duplicate key", R"([{"mod_id":"a","mod_id":"b"}])", 0,
       "Không thể parse mod whitelist: duplicate field `mod_id` at line 1 column 23"},
      {"element of another type", R"(["hud"])", 0,
       "Không thể parse mod whitelist: invalid type: string \"hud\", expected struct ModWhitelist at line 1 column 6"},
      {"short array form", R"([["hud"]])", 0,
       "Không thể parse mod whitelist: invalid length 1, expected struct ModWhitelist with 9 elements at line 1 column "
       "8"},
      {"negative size", R"([["a","b","c",-1,"d","e","f","g",null]])", 0,
       "Không thể parse mod whitelist: invalid value: integer `-1`, expected u64 at line 1 column 16"},
      {"object instead of array", one_entry, 0,
       "Không thể parse mod whitelist: invalid type: map, expected a sequence"},
      {"text after the array", "[] x", 0, "Không thể parse mod whitelist: trailing characters at line 1 column 4"},
      {"not UTF-8", "[\"\xff\"]", 0, "Không thể đọc mod whitelist: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder game;
    write_file(game / "mod-whitelist.json", c.text);
    auto loaded = load_mod_whitelist(game.path());
    if (c.error.empty()) {
      ASSERT_TRUE(loaded.has_value()) << loaded.error();
      EXPECT_EQ(loaded->size(), c.entries);
    } else {
      ASSERT_FALSE(loaded.has_value());
      // Only the start is compared, because the row with an object in place of the array leaves
      // out the position.
      EXPECT_TRUE(loaded.error().starts_with(c.error)) << loaded.error();
    }
  }
}

// A missing file is the normal state of a game without mods. Other read failures must stay errors,
// so that a caller can tell an unreadable list from an empty one.
TEST(WhitelistLoad, AbsentFileIsEmptyAndUnreadableFileIsRefused) {
  TempFolder game;
  auto absent = load_mod_whitelist(game.path());
  ASSERT_TRUE(absent.has_value());
  EXPECT_TRUE(absent->empty());

  // A folder under the file's name makes the read fail whatever rights the user running the tests
  // has, which removing read permission would not do for root.
  fs::create_directory(game / "mod-whitelist.json");
  auto folder = load_mod_whitelist(game.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), "Không thể đọc mod whitelist: Is a directory (os error 21)");
}

TEST(WhitelistFile, WrittenPrettyWithSortedMetadataAndNoTrailingNewline) {
  TempFolder game;
  // The metadata keys are out of order at both levels, and "extra" is not a field of the record,
  // so the round trip shows sorting and dropping at once.
  write_file(
      game / "mod-whitelist.json",
      R"([{"mod_id":"bản","file_name":"Bản đồ","file_path":"mods/map.asi","file_size":5,"file_hash":"AA",)"
      R"("mod_type":"asi_plugin","installed_at":"t","source":"server","metadata":{"b":1,"a":{"d":true,"c":[2]}},"extra":0}])");
  auto entries = load_mod_whitelist(game.path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  auto held = WhitelistLock::hold(game.path()).value();
  ASSERT_TRUE(save_mod_whitelist(held, *entries).has_value());
  EXPECT_EQ(read_file(game / "mod-whitelist.json"),
            "[\n"
            "  {\n"
            "    \"mod_id\": \"bản\",\n"
            "    \"file_name\": \"Bản đồ\",\n"
            "    \"file_path\": \"mods/map.asi\",\n"
            "    \"file_size\": 5,\n"
            "    \"file_hash\": \"AA\",\n"
            "    \"mod_type\": \"asi_plugin\",\n"
            "    \"installed_at\": \"t\",\n"
            "    \"source\": \"server\",\n"
            "    \"metadata\": {\n"
            "      \"a\": {\n"
            "        \"c\": [\n"
            "          2\n"
            "        ],\n"
            "        \"d\": true\n"
            "      },\n"
            "      \"b\": 1\n"
            "    }\n"
            "  }\n"
            "]");
  // The lock is still held at this point, so the listing shows that neither it nor the finished
  // write keeps a file of its own in the folder.
  EXPECT_EQ(folder_listing(game.path()), std::vector<std::string>{"mod-whitelist.json"});
}

TEST(WhitelistSave, EmptyListDeletesTheFileAndCreatesNothing) {
  TempFolder game;
  auto held = WhitelistLock::hold(game.path()).value();
  // There is no file to delete yet, and that counts as success.
  ASSERT_TRUE(save_mod_whitelist(held, {}).has_value());
  EXPECT_TRUE(folder_listing(game.path()).empty());

  ASSERT_TRUE(save_mod_whitelist(held, {whitelist_entry("hud", "hud.ini")}).has_value());
  ASSERT_TRUE(fs::exists(game / "mod-whitelist.json"));
  ASSERT_TRUE(save_mod_whitelist(held, {}).has_value());
  EXPECT_FALSE(fs::exists(game / "mod-whitelist.json"));
  EXPECT_TRUE(load_mod_whitelist(game.path())->empty());
}

TEST(WhitelistSave, FailuresCarryTheSystemText) {
  TempFolder game;
  {
    // Holding the lock works even for a folder that does not exist; the error appears only when
    // the save tries to write there.
    auto held = WhitelistLock::hold(game / "missing").value();
    auto written = save_mod_whitelist(held, {whitelist_entry("hud", "hud.ini")});
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error(), "Không thể ghi mod whitelist: No such file or directory (os error 2)");
  }
  // A folder that holds something can be neither deleted as a file nor replaced by a rename, so
  // both kinds of save fail on it.
  fs::create_directories(game / "mod-whitelist.json" / "inside");
  auto held = WhitelistLock::hold(game.path()).value();
  auto deleted = save_mod_whitelist(held, {});
  ASSERT_FALSE(deleted.has_value());
  EXPECT_EQ(deleted.error(), "Không thể xóa whitelist rỗng: Is a directory (os error 21)");
  auto replaced = save_mod_whitelist(held, {whitelist_entry("hud", "hud.ini")});
  ASSERT_FALSE(replaced.has_value());
  EXPECT_EQ(replaced.error(), "Không thể ghi mod whitelist: Is a directory (os error 21)");
  // A failed write leaves no temporary file behind.
  EXPECT_EQ(folder_listing(game.path()), std::vector<std::string>{"mod-whitelist.json"});
}

// The disk that the lock carries makes every change of the file; a refusal leaves the earlier file whole.
TEST(WhitelistSave, ARefusedChangeLeavesTheEarlierFileAndNoStagingFile) {
  using Op = test::FakeDisk::Operation;
  struct Case {
    const char* name;
    // The one operation that the fake disk answers with EACCES.
    Op refused;
    std::vector<ModWhitelist> entries;
    std::string error;
    // The changes asked of the disk, in order, with the refused one included.
    std::vector<std::string> calls;
  };
  // A write goes to a staging file that is then renamed over the whitelist, so the old file is
  // whole until the rename succeeds. When the rename is refused, the staging file must be removed
  // again. An empty list needs no staging file, just the one removal.
  const Case cases[] = {
      {"write",
       Op::rename,
       {whitelist_entry("b", "b.ini")},
       "Không thể ghi mod whitelist: Permission denied (os error 13)",
       {"rename .mod-whitelist.json.part -> mod-whitelist.json", "remove_file .mod-whitelist.json.part"}},
      {"removal of an empty list",
       Op::remove_file,
       {},
       "Không thể xóa whitelist rỗng: Permission denied (os error 13)",
       {"remove_file mod-whitelist.json"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder game;
    const std::string earlier = mod_whitelist_text({whitelist_entry("a", "a.ini")});
    write_file(game / "mod-whitelist.json", earlier);
    test::FakeDisk disk;
    // Only the named operation is refused, so in the write case the clean-up by remove_file still
    // works after the failed rename.
    disk.fail({.operation = c.refused, .error = EACCES});
    // The disk has to be handed to the lock, because the save takes no disk itself and makes its
    // changes through the one the lock carries.
    auto held = WhitelistLock::hold(game.path(), files::folder_lock_wait, disk).value();
    auto saved = save_mod_whitelist(held, c.entries);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), c.error);
    EXPECT_EQ(disk.calls(), c.calls);
    // The comparison is byte for byte, so a partial write or a rewrite in another layout would
    // also show.
    EXPECT_EQ(read_file(game / "mod-whitelist.json"), earlier);
    EXPECT_EQ(folder_listing(game.path()), std::vector<std::string>{"mod-whitelist.json"});
  }
}

TEST(WhitelistUpsert, ReplacesTheFirstEntryOfTheModInPlaceOrAppends) {
  TempFolder game;
  auto held = WhitelistLock::hold(game.path()).value();
  // Saving does not insist on one entry per mod, which lets the test start with two entries for
  // "a".
  ASSERT_TRUE(save_mod_whitelist(held, {whitelist_entry("a", "first.ini"), whitelist_entry("b", "b.ini"),
                                        whitelist_entry("a", "second.ini")})
                  .has_value());
  // The first match, at index 0, is overwritten where it stands, and second.ini at index 2 stays.
  // No entry has the id "c", so the next call adds one at the end. Both calls run under the lock
  // already held.
  ASSERT_TRUE(upsert_whitelist_entry(held, whitelist_entry("a", "new.ini")).has_value());
  ASSERT_TRUE(upsert_whitelist_entry(held, whitelist_entry("c", "c.ini")).has_value());

  auto entries = load_mod_whitelist(game.path());
  ASSERT_TRUE(entries.has_value());
  std::vector<std::string> names;
  for (const auto& entry : *entries) names.push_back(entry.file_name);
  EXPECT_EQ(names, (std::vector<std::string>{"new.ini", "b.ini", "second.ini", "c.ini"}));

  std::vector<std::string> of_a;
  // The lookup returns every entry of the mod in list order, so the duplicate left by the upsert
  // is still found.
  for (const auto& entry : find_entry_by_mod_id(*entries, "a")) of_a.push_back(entry.file_name);
  EXPECT_EQ(of_a, (std::vector<std::string>{"new.ini", "second.ini"}));
}

// An upsert must load the list before it can change it. When that load fails it returns the load
// error without saving; treating the broken text as an empty list would replace it with the single
// new entry.
TEST(WhitelistUpsert, UnparsableWhitelistIsLeftAlone) {
  TempFolder game;
  write_file(game / "mod-whitelist.json", "{broken");
  auto upserted = upsert_whitelist_entry(game.path(), whitelist_entry("a", "a.ini"));
  ASSERT_FALSE(upserted.has_value());
  EXPECT_TRUE(upserted.error().starts_with("Không thể parse mod whitelist: ")) << upserted.error();
  EXPECT_EQ(read_file(game / "mod-whitelist.json"), "{broken");
}

}  // namespace
}  // namespace orlek::mods
