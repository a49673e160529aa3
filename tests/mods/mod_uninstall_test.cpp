/*
 * Runs uninstall_mod and force_uninstall_mod on a scratch game folder and checks the answer, the
 * files left on disk and the whitelist left behind. uninstall_mod works from whitelist entries and
 * returns an error when the whitelist is unreadable, the mod is not listed or a deletion fails.
 * force_uninstall_mod answers with a plain result whose fields carry any failure, and it turns to
 * matching file names under mods when the whitelist cannot be parsed. Both drop the mod's entries
 * even if some of its files stay.
 */
#include "mods/mod_uninstall.hpp"

#include <gtest/gtest.h>

#include "mod_test_support.hpp"

namespace orlek::mods {
namespace {

using namespace testing;

// The game folder lies one level below the scratch folder, so a test can put a file outside the
// game and still keep it inside the scratch area.
class ModUninstall : public ::testing::Test {
 protected:
  ModUninstall() { fs::create_directories(folder); }

  void write_whitelist(const std::vector<ModWhitelist>& entries) {
    write_file(whitelist_file_path(folder), mod_whitelist_text(entries));
  }
  // Splits the two fields that whitelist_entry fills with the same text: file_path keeps the
  // folder part and file_name only the last part. For "mods/hud.asi" the name is "hud.asi", the
  // form the result messages show. The name is taken before file_path is moved from.
  static ModWhitelist entry_at(std::string mod_id, std::string file_path) {
    ModWhitelist entry = whitelist_entry(std::move(mod_id), fs::path(file_path).filename().string());
    entry.file_path = std::move(file_path);
    return entry;
  }
  [[nodiscard]] std::string install_path() const { return folder.string(); }

  TempFolder scratch;
  // Initialized from scratch, so it has to stay declared after it: members are built in
  // declaration order.
  fs::path folder = scratch / "game";
};

TEST_F(ModUninstall, ANotWhitelistedModNamesAMatchingFileOrNothing) {
  write_whitelist({entry_at("other", "mods/other.asi")});
  auto absent = uninstall_mod(install_path(), "ABC");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error(),
            "Không tìm thấy mod 'ABC' trong whitelist. Mod có thể chưa được cài đặt đúng cách hoặc đã bị xóa khỏi "
            "whitelist.");

  // The id "ABC" matches abc_sound.asi regardless of letter case. The match only changes the error
  // text; the file is not deleted, since the whitelist does not tie it to the mod.
  write_file(folder / "mods/abc_sound.asi", "x");
  auto found = uninstall_mod(install_path(), "ABC");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error(),
            "Mod không có trong whitelist nhưng tìm thấy file: abc_sound.asi. Vui lòng sử dụng 'Gỡ bỏ thủ công' hoặc "
            "liên hệ hỗ trợ.");
  EXPECT_TRUE(fs::exists(folder / "mods/abc_sound.asi"));
  EXPECT_EQ(load_mod_whitelist(folder)->size(), 1u);
}

TEST_F(ModUninstall, DeletesTheModsFilesAndKeepsOtherMods) {
  write_file(folder / "mods/hud.asi", "a");
  write_file(folder / "hud.ini", "b");
  // The other mod's entry sits between the two hud entries, so the result shows that entries are
  // picked by id and that the message lists files in whitelist order. mods/other.asi does not
  // exist on disk, and its entry is kept anyway.
  write_whitelist({entry_at("hud", "mods/hud.asi"), entry_at("other", "mods/other.asi"), entry_at("hud", "hud.ini")});
  auto result = uninstall_mod(install_path(), "hud");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(
      core::to_text(core::to_json(*result)),
      R"({"success":true,"message":"Mod đã được gỡ bỏ thành công. Đã xóa 2 file: hud.asi, hud.ini","error":null})");
  EXPECT_FALSE(fs::exists(folder / "mods/hud.asi"));
  EXPECT_FALSE(fs::exists(folder / "hud.ini"));
  EXPECT_EQ(load_mod_whitelist(folder).value(), std::vector{entry_at("other", "mods/other.asi")});
}

TEST_F(ModUninstall, TheLaunchersOwnFilesAreNeverDeleted) {
  write_file(folder / "mods/evil.asi", "a");
  write_file(folder / "integrity-cache.json", "{}");
  write_file(folder / "mods/.other.asi.part", "another command's download");
  // The whitelist and the integrity cache are passed over even though the mod lists them, so the
  // message counts one file. The entries naming them still go with the rest of the mod.
  write_whitelist({entry_at("evil", "mod-whitelist.json"), entry_at("evil", "integrity-cache.json"),
                   entry_at("evil", "mods/evil.asi"), entry_at("other", "mods/other.asi")});
  auto result = uninstall_mod(install_path(), "evil");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, "Mod đã được gỡ bỏ thành công. Đã xóa 1 file: evil.asi");
  EXPECT_EQ(load_mod_whitelist(folder).value(), std::vector{entry_at("other", "mods/other.asi")});
  EXPECT_EQ(read_file(folder / "integrity-cache.json"), "{}");

  // The forced variant follows the same rule: the only entry of "other" names a launcher file, so
  // nothing matches and success is false, yet the entry is removed.
  write_whitelist({entry_at("other", "mod-whitelist.json"), entry_at("keep", "mods/keep.asi")});
  ModUninstallResult forced = force_uninstall_mod(install_path(), "other");
  EXPECT_FALSE(forced.success);
  EXPECT_EQ(forced.error, "No matching files found");
  EXPECT_EQ(load_mod_whitelist(folder).value(), std::vector{entry_at("keep", "mods/keep.asi")});

  // With the whitelist unreadable, files are matched by name. ".other.asi.part" contains "other"
  // but is a partial download, so it is left alone.
  write_file(whitelist_file_path(folder), "{unreadable");
  forced = force_uninstall_mod(install_path(), "other");
  EXPECT_EQ(forced.error, "No matching files found");
  EXPECT_EQ(read_file(folder / "mods/.other.asi.part"), "another command's download");
}

// Files that are already gone are no error. Removing the last entry deletes the whitelist file
// itself instead of leaving an empty list.
TEST_F(ModUninstall, AModWhoseFilesAreGoneLeavesNoWhitelistBehind) {
  write_whitelist({entry_at("hud", "mods/hud.asi")});
  auto result = uninstall_mod(install_path(), "hud");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, "Mod đã được gỡ bỏ thành công (không có file nào để xóa)");
  EXPECT_FALSE(fs::exists(whitelist_file_path(folder)));
}

TEST_F(ModUninstall, PathsOutsideTheGameFolderAreNeverDeleted) {
  write_file(scratch / "outside.asi", "keep me");
  // Two ways to name the same outside file: climbing with ".." and an absolute path. Both are
  // skipped without an error, so the answer says there was no file to delete.
  write_whitelist({entry_at("hud", "../outside.asi"), entry_at("hud", (scratch / "outside.asi").string())});
  auto result = uninstall_mod(install_path(), "hud");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->message, "Mod đã được gỡ bỏ thành công (không có file nào để xóa)");
  EXPECT_EQ(read_file(scratch / "outside.asi"), "keep me");
}

// One failed deletion does not undo the others: hud.asi is gone and the whitelist no longer lists
// the mod, although the call returns an error. After this, the folder that stayed is not tracked
// by any entry.
TEST_F(ModUninstall, AFailedDeletionFailsTheCallAfterTheWhitelistWasRewritten) {
  write_file(folder / "mods/hud.asi", "a");
  fs::create_directories(folder / "mods/hud-data");  // deleted as a file, which a folder refuses
  write_whitelist({entry_at("hud", "mods/hud.asi"), entry_at("hud", "mods/hud-data")});
  auto result = uninstall_mod(install_path(), "hud");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            "Mod đã được gỡ bỏ khỏi whitelist nhưng có lỗi khi xóa một số file: Không thể xóa hud-data: Is a "
            "directory (os error 21)");
  EXPECT_FALSE(fs::exists(folder / "mods/hud.asi"));
  EXPECT_TRUE(fs::is_directory(folder / "mods/hud-data"));
  EXPECT_FALSE(fs::exists(whitelist_file_path(folder)));
}

TEST_F(ModUninstall, AnUnreadableWhitelistFailsWithItsLoadError) {
  write_file(whitelist_file_path(folder), "{");
  auto result = uninstall_mod(install_path(), "hud");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("Không thể parse mod whitelist: ")) << result.error();
}

// The forced variant checks for the mods folder before anything else. Without it even a
// whitelisted file in the game's root stays, and the whitelist is not rewritten.
TEST_F(ModUninstall, ForcedWithoutModsFolderDoesNothing) {
  write_file(folder / "hud.asi", "a");
  write_whitelist({entry_at("hud", "hud.asi")});
  ModUninstallResult result = force_uninstall_mod(install_path(), "hud");
  EXPECT_EQ(core::to_text(core::to_json(result)),
            R"({"success":false,"message":"Thư mục mods không tồn tại","error":"Mods directory not found"})");
  EXPECT_TRUE(fs::exists(folder / "hud.asi"));
  EXPECT_EQ(load_mod_whitelist(folder)->size(), 1u);
}

// An absent whitelist is not the same as an unreadable one: it counts as an empty list, so
// matching by name is not tried and hud.asi survives.
TEST_F(ModUninstall, ForcedWithoutWhitelistMatchesNothing) {
  write_file(folder / "mods/hud.asi", "a");
  ModUninstallResult result = force_uninstall_mod(install_path(), "hud");
  EXPECT_EQ(
      core::to_text(core::to_json(result)),
      R"({"success":false,"message":"Không tìm thấy file nào khớp với mod ID: hud","error":"No matching files found"})");
  EXPECT_TRUE(fs::exists(folder / "mods/hud.asi"));
}

TEST_F(ModUninstall, ForcedWithAnUnreadableWhitelistDeletesByNameInAnyLetterCase) {
  const std::string broken = "[{\"mod_id\":";
  write_file(whitelist_file_path(folder), broken);
  // The id may stand anywhere in the name and the extension does not matter, so "Hud_Main.asi" and
  // "myHUD.cfg" both match "hud".
  for (const char* name : {"Hud_Main.asi", "myHUD.cfg", "other.asi"}) write_file(folder / "mods" / name, "x");
  ModUninstallResult result = force_uninstall_mod(install_path(), "hud");
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Đã xóa 2 file mod thành công");
  EXPECT_EQ(result.error, std::nullopt);
  EXPECT_EQ(folder_listing(folder / "mods"), std::vector<std::string>{"other.asi"});
  // The broken whitelist keeps its bytes: its entries cannot be read, so it is not rewritten.
  EXPECT_EQ(read_file(whitelist_file_path(folder)), broken);
}

// Every file name contains the empty string, so without a special case an empty id would match and
// delete everything in mods.
TEST_F(ModUninstall, ForcedFallbackDeletesNothingForAnEmptyModId) {
  write_file(whitelist_file_path(folder), "broken");
  write_file(folder / "mods/hud.asi", "x");
  ModUninstallResult result = force_uninstall_mod(install_path(), "");
  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.message, "Không tìm thấy file nào khớp với mod ID: ");
  EXPECT_EQ(result.error, "No matching files found");
  EXPECT_TRUE(fs::exists(folder / "mods/hud.asi"));
}

TEST_F(ModUninstall, ForcedReportsPartialFailureInItsAnswer) {
  write_file(folder / "mods/a.asi", "a");
  write_file(folder / "mods/b.asi", "b");
  fs::create_directories(folder / "mods/c.asi");
  // The entry that cannot be deleted stands between the two that can, so the removal of b.asi
  // shows that the loop goes on after a failure.
  write_whitelist({entry_at("hud", "mods/a.asi"), entry_at("hud", "mods/c.asi"), entry_at("hud", "mods/b.asi"),
                   entry_at("sky", "mods/sky.asi")});
  ModUninstallResult result = force_uninstall_mod(install_path(), "hud");
  const std::string failure = "Không thể xóa c.asi: Is a directory (os error 21)";
  // Success stays true because files were deleted; the failure is repeated in both message and
  // error. A caller has to read error to notice that c.asi remains.
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Đã xóa 2 file, 1 lỗi: " + failure);
  EXPECT_EQ(result.error, failure);
  EXPECT_EQ(folder_listing(folder / "mods"), std::vector<std::string>{"c.asi"});
  EXPECT_EQ(load_mod_whitelist(folder).value(), std::vector{entry_at("sky", "mods/sky.asi")});
}

}  // namespace
}  // namespace orlek::mods
