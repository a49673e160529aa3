// The small mod commands: status update, backup folder and the recorded server install.
#include <gtest/gtest.h>

#include "mod_test_support.hpp"
#include "mods/mod_backup.hpp"
#include "mods/mod_install.hpp"
#include "mods/mod_status.hpp"

namespace orlek::mods {
namespace {

using namespace testing;

// The 999 ms show how a time is shortened: the backup folder's name must drop them and stay at
// 084035, while installed_at keeps them as ".999".
class FixedClock final : public core::Clock {
 public:
  [[nodiscard]] core::SystemTime now() const override {
    return core::SystemTime(std::chrono::seconds(1'797'410'435)) + std::chrono::milliseconds(999);
  }
};

// Stores the entries unchecked and in the given order, which the tests below rely on for "first
// entry" and "in place".
void write_whitelist(const fs::path& folder, const std::vector<ModWhitelist>& entries) {
  write_file(whitelist_file_path(folder), mod_whitelist_text(entries));
}

// Two entries share the id "hud", and both have object metadata. Only the first may change; the
// rest of its metadata, the second entry and the order of the list have to stay.
TEST(ModStatusUpdate, SetsTheStatusOfTheFirstEntryWithObjectMetadata) {
  TempFolder game;
  ModWhitelist first = whitelist_entry("hud", "hud.asi");
  first.metadata = {{"version", "1.0.0"}, {"status", "old"}};
  ModWhitelist second = whitelist_entry("hud", "hud.ini");
  second.metadata = nlohmann::json::object();
  ModWhitelist no_metadata = whitelist_entry("sky", "sky.cs");
  write_whitelist(game.path(), {first, second, no_metadata});

  auto answer = update_mod_status(game.path().string(), "hud", "disabled");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, "Mod status updated to: disabled");
  first.metadata["status"] = "disabled";
  EXPECT_EQ(load_mod_whitelist(game.path()).value(), (std::vector{first, second, no_metadata}));

  // Metadata that is no object stays as it is, and the call still succeeds.
  auto null_metadata = update_mod_status(game.path().string(), "sky", "enabled");
  // The answer reads the same as for a real change, so a caller cannot tell from it whether a
  // status was stored.
  ASSERT_TRUE(null_metadata.has_value()) << null_metadata.error();
  EXPECT_EQ(*null_metadata, "Mod status updated to: enabled");
  EXPECT_EQ(load_mod_whitelist(game.path()).value()[2].metadata, nullptr);
}

// An absent whitelist counts as an empty list, which leads to the "not found" answer, and a failed
// update must not create the file. A list that exists but cannot be parsed is an error of its own.
TEST(ModStatusUpdate, Failures) {
  TempFolder game;
  EXPECT_EQ(update_mod_status(game.path().string(), "hud", "x").error(), "Không tìm thấy mod với ID: hud");
  EXPECT_FALSE(fs::exists(whitelist_file_path(game.path())));
  // This is valid JSON, but its element is a number and not an entry object.
  write_file(whitelist_file_path(game.path()), "[1]");
  EXPECT_TRUE(
      update_mod_status(game.path().string(), "hud", "x").error().starts_with("Không thể parse mod whitelist: "));
}

TEST(ModBackup, ADatedFolderUnderModsBackup) {
  TempFolder game;
  FixedClock clock;
  // Date and time of the fixed clock in UTC, to the second.
  const std::string expected = (game / "mods_backup/20261216_084035").string();

  // Without a mods folder the path is answered and nothing is created.
  auto without_mods = backup_mods_before_operation(game.path().string(), clock);
  ASSERT_TRUE(without_mods.has_value()) << without_mods.error();
  EXPECT_EQ(*without_mods, expected);
  EXPECT_FALSE(fs::exists(game / "mods_backup"));

  fs::create_directories(game / "mods");
  // Two calls within one second answer the same path, so a folder that already exists must not be
  // an error.
  for (int call = 0; call < 2; ++call) {  // the second backup of the same second finds the folder there
    auto backup = backup_mods_before_operation(game.path().string(), clock);
    ASSERT_TRUE(backup.has_value()) << backup.error();
    EXPECT_EQ(*backup, expected);
    EXPECT_TRUE(fs::is_directory(expected));
  }
  EXPECT_TRUE(fs::is_empty(expected));
}

// The file named mods_backup stands where the parent folder would have to be made. The message is
// the fixed prefix followed by the system's own text, whose closing bracket is checked because the
// rest is left open here.
TEST(ModBackup, AFolderThatCannotBeCreatedFails) {
  TempFolder game;
  fs::create_directories(game / "mods");
  write_file(game / "mods_backup", "a file in the way");
  auto backup = backup_mods_before_operation(game.path().string(), FixedClock());
  ASSERT_FALSE(backup.has_value());
  EXPECT_TRUE(backup.error().starts_with("Không thể tạo thư mục backup: ")) << backup.error();
  EXPECT_TRUE(backup.error().ends_with(")")) << backup.error();
}

// "hud" is the middle of three entries, so the check of entries[1] shows that the new record
// replaces the old one at its position and not at the end of the list.
TEST(ModServerInstall, ThePlaceholderHashRecordsTheModInPlace) {
  TempFolder game;
  write_whitelist(game.path(),
                  {whitelist_entry("a", "a.ini"), whitelist_entry("hud", "old.asi"), whitelist_entry("b", "b.ini")});
  auto result = install_mod_from_server(game.path().string(), "hud", "http://127.0.0.1:1/hud.zip",
                                        std::string(install_placeholder_hash), FixedClock());
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(core::to_text(core::to_json(*result)),
            R"({"success":true,"mod_path":"mods/hud.zip","message":"Mod đã được cài đặt thành công","error":null})");
  EXPECT_TRUE(fs::is_directory(game / "mods"));
  EXPECT_FALSE(fs::exists(game / "mods/hud.zip"));

  auto entries = load_mod_whitelist(game.path()).value();
  // Still three: the entry with the same mod id was replaced and none was added.
  ASSERT_EQ(entries.size(), 3u);
  // The file name is the last part of the URL. The entry's own fields keep a fixed order, while
  // the keys inside metadata come out sorted by name.
  EXPECT_EQ(
      core::to_text(core::to_json(entries[1])),
      R"({"mod_id":"hud","file_name":"hud.zip","file_path":"mods/hud.zip","file_size":1048576,)"
      R"("file_hash":"orlek-server-mod-ready","mod_type":"default","installed_at":"2026-12-16T08:40:35.999+00:00",)"
      R"("source":"server","metadata":{"author":"Unknown","compatibility":"GTA SA","description":"Mod from server",)"
      R"("tags":["server"],"version":"1.0.0"}})");
}

// A hash mismatch is an answer with success set to false and not an error of the call, so callers
// have to look at both. The mods folder is made before the hash is compared and remains, but the
// whitelist is not touched.
TEST(ModServerInstall, AnyOtherHashIsRefusedAfterTheModsFolderWasCreated) {
  TempFolder game;
  auto result = install_mod_from_server(game.path().string(), "hud", "http://127.0.0.1:1/hud.zip", "ABC");
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(core::to_text(core::to_json(*result)),
            R"({"success":false,"mod_path":null,"message":"Mod hash không khớp - có thể bị hỏng hoặc bị thay đổi",)"
            R"("error":"Hash mismatch"})");
  EXPECT_TRUE(fs::is_directory(game / "mods"));
  EXPECT_FALSE(fs::exists(whitelist_file_path(game.path())));
}

// Here the call itself fails: a regular file stands in the middle of the path, so the mods folder
// cannot be made. The hash "ABC", which would give the mismatch answer, is not reached.
TEST(ModServerInstall, AModsFolderThatCannotBeCreatedFails) {
  TempFolder game;
  write_file(game / "blocker", "a file where a folder should be");
  auto result = install_mod_from_server((game / "blocker/inner").string(), "hud", "u", "ABC");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể tạo thư mục mods: Not a directory (os error 20)");
}

}  // namespace
}  // namespace orlek::mods
