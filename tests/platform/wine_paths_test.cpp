/*
 * Checks the way from Windows paths back to Linux ones, and the choice of the file a process is
 * really running. linux_path_of_windows_path maps a drive path into the prefix's dosdevices
 * folder. program_file uses the command line for a process run by Wine, whose executable is just
 * the loader, and the executable for other processes.
 */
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
  // Paths are compared as text, so the expected result runs through the c: link and not through
  // drive_c, though both lead to the same folder.
  const fs::path game = prefix / "dosdevices/c:/Games/GTA San Andreas";

  struct Case {
    std::string windows;
    std::optional<fs::path> linux_path;
  };
  // Folders found on disk lend their spelling, so GAMES becomes Games, while gta_sa.exe, which is
  // not created here, keeps its own. Drive d: has no link and is still mapped, with its letter in
  // lower case. A path without a drive, or "C:" without a slash after it, gives none.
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
  const fs::path wine = "/usr/lib/wine/wine64";
  const fs::path game = "/home/u/.wine/drive_c/GTA";
  struct Case {
    ProcessInfo process;
    std::optional<fs::path> program;
  };
  // Case 6 has a relative name but no working folder, so the loader itself is the answer. Case 9
  // gives none although its command line and folder would fit: without an executable it cannot be
  // known as a Wine process.
  const std::vector<Case> cases = {
      {{1, "gta_sa.exe", wine, {"C:\\GTA\\gta_sa.exe"}, game}, prefix / "dosdevices/c:/GTA/gta_sa.exe"},
      // Started from its own folder by a relative name: resolved against the working folder.
      {{2, "gta_sa.exe", wine, {"gta_sa.exe", "", ""}, game}, game / "gta_sa.exe"},
      {{3, "gta_sa.exe", wine, {"./gta_sa.exe"}, game}, game / "gta_sa.exe"},
      {{4, "gta_sa.exe", wine, {".\\gta_sa.exe"}, game}, game / "gta_sa.exe"},
      {{5, "gta_sa.exe", "/usr/lib/wine/wine-preloader", {"bin\\..\\gta_sa.exe"}, game}, game / "gta_sa.exe"},
      {{6, "gta_sa.exe", wine, {"gta_sa.exe"}, std::nullopt}, wine},
      // A native program is what its executable says, whatever its command line holds.
      {{7, "gta_sa.exe", fs::path("/opt/gta/gta_sa.exe"), {"/opt/gta/gta_sa.exe", "-x"}, std::nullopt},
       fs::path("/opt/gta/gta_sa.exe")},
      {{8, "gta_sa.exe", fs::path("/opt/gta/gta_sa.exe"), {"./gta_sa.exe"}, fs::path("/tmp")},
       fs::path("/opt/gta/gta_sa.exe")},
      {{9, "gta_sa.exe", std::nullopt, {"./gta_sa.exe"}, game}, std::nullopt},
  };
  // The pid serves as the case number in a failure message.
  for (const Case& c : cases) EXPECT_EQ(program_file(c.process, prefix.path()), c.program) << c.process.pid;
}

}  // namespace
}  // namespace orlek::platform
