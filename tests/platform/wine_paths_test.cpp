#include "platform/wine_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.hpp"

namespace orlek::platform {
namespace {

namespace fs = std::filesystem;

TEST(WinePaths, DrivePathsMapThroughTheDosDevicesLinks) {
  test::TempFolder prefix;
  fs::create_directories(prefix / "drive_c/Games/GTA San Andreas");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  const fs::path game = prefix / "dosdevices/c:/Games/GTA San Andreas";

  struct Case {
    std::string windows;
    std::optional<fs::path> linux_path;
  };
  const std::vector<Case> cases = {
      {"C:\\Games\\GTA San Andreas\\gta_sa.exe", game / "gta_sa.exe"},
      {"c:/Games/GTA San Andreas/gta_sa.exe", game / "gta_sa.exe"},
      {"\\\\?\\C:\\Games\\GTA San Andreas", game},
      {"C:\\GAMES\\gta san andreas\\gta_sa.exe", game / "gta_sa.exe"},  // Wine ignores letter case
      {"C:\\Games\\..\\..\\..\\Games\\GTA San Andreas", game},          // ".." stops at the drive's root
      {"D:\\Other\\x.exe", prefix / "dosdevices/d:/Other/x.exe"},
      {"gta_sa.exe", std::nullopt},
      {"/usr/bin/gta_sa.exe", std::nullopt},
      {"C:gta_sa.exe", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(linux_path_of_windows_path(c.windows, prefix.path()), c.linux_path) << c.windows;
  }
}

TEST(WinePaths, AProgramFileFromTheCommandLineElseTheExecutable) {
  test::TempFolder prefix;
  ProcessInfo wine_game{1, "gta_sa.exe", fs::path("/usr/lib/wine/wine64-preloader"), {"C:\\GTA\\gta_sa.exe"}};
  ProcessInfo native{2, "gta_sa.exe", fs::path("/opt/gta/gta_sa.exe"), {"/opt/gta/gta_sa.exe", "-x"}};
  ProcessInfo unreadable{3, "gta_sa.exe", std::nullopt, {"./gta_sa.exe"}};
  EXPECT_EQ(program_file(wine_game, prefix.path()), prefix / "dosdevices/c:/GTA/gta_sa.exe");
  EXPECT_EQ(program_file(native, prefix.path()), fs::path("/opt/gta/gta_sa.exe"));
  EXPECT_EQ(program_file(unreadable, prefix.path()), std::nullopt);
}

}  // namespace
}  // namespace orlek::platform
