#include "platform/spawn.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "support/standins.hpp"
#include "support/temp_folder.hpp"

namespace orlek::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::standin;
using test::write_file;
using ::testing::ElementsAre;

// The lines of the stand-in launcher's record in `folder`, once it has appeared.
std::vector<std::string> wait_for_record(const fs::path& folder) {
  fs::path record = folder / "launcher-record.txt";
  // Waits at most 500 times 10 ms, about 5 seconds. If the record never appears, the stream does
  // not open and the result is empty, so the caller's comparison fails instead of hanging.
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The process state letter from /proc/PID/stat, none once the process is gone and reaped.
std::optional<char> process_state(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name stands in parentheses and may itself hold spaces or a ")", so the last one is
  // searched for. In "42 (a) b) S 1" the state is two characters after it: S. A text without ")"
  // or one that ends too early gives none.
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fs::exists(standin("omp_launcher_standin"))) << "build the stand-ins first"; }
  test::TempFolder folder;
};

TEST_F(SpawnTest, NativeProgramRunsDirectlyInItsWorkingFolderWithQuietStreams) {
  fs::create_directories(folder / "work");
  // The true in the last argument marks it as a path. For a native program that changes nothing:
  // the record below shows it as given.
  auto pid = spawn_detached({.program = standin("omp_launcher_standin"),
                             .arguments = {{"--name"}, {"Player One"}, {"--gamepath"}, {(folder / "x").string(), true}},
                             .working_folder = folder / "work"});
  ASSERT_TRUE(pid.has_value()) << pid.error();
  EXPECT_THAT(wait_for_record(folder / "work"),
              ElementsAre("cwd=" + (folder / "work").string(), "fd0=/dev/null", "fd1=/dev/null", "fd2=/dev/null",
                          "arg=--name", "arg=Player One", "arg=--gamepath", "arg=" + (folder / "x").string()));

  // Reaped by us once it ends: no zombie is left behind.
  std::optional<char> state = process_state(*pid);
  // Reaping happens apart from spawn_detached, so the state is polled, again for about 5 seconds
  // at most.
  for (int i = 0; i < 500 && state; ++i) {
    std::this_thread::sleep_for(10ms);
    state = process_state(*pid);
  }
  EXPECT_EQ(state, std::nullopt);
}

TEST_F(SpawnTest, WindowsProgramRunsThroughWineWithWindowsPaths) {
  fs::path prefix = folder / "prefix";
  fs::path game = prefix / "drive_c/Games/GTA San Andreas";
  fs::create_directories(prefix / "dosdevices");
  // The link is relative to dosdevices, so it leads to the prefix's own drive_c. The game also
  // lies under z:, yet the expected paths use C:, the closer drive.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  fs::create_directory_symlink("/", prefix / "dosdevices/z:");
  write_file(game / "omp-launcher.exe", "MZ\x90\x00 a Windows program");

  SpawnRequest request{.program = game / "omp-launcher.exe",
                       .arguments = {{"--gamepath"}, {game.string(), true}, {"--name"}, {"C:/not/a/path"}},
                       .working_folder = game,
                       .wine_command = standin("omp_launcher_standin").string(),
                       .wine_prefix = prefix};
  auto command = spawn_command_line(request);
  ASSERT_TRUE(command.has_value()) << command.error();
  EXPECT_THAT(*command,
              ElementsAre(standin("omp_launcher_standin").string(), "C:\\Games\\GTA San Andreas\\omp-launcher.exe",
                          "--gamepath", "C:\\Games\\GTA San Andreas", "--name", "C:/not/a/path"));
  ASSERT_TRUE(spawn_detached(request).has_value());
  auto record = wait_for_record(game);
  // Four lines for the working folder and the streams, then five arguments: the program,
  // --gamepath, its value, --name, its value. So index 4 is the program and index 6 the game path.
  ASSERT_EQ(record.size(), 9u);
  EXPECT_EQ(record[4], "arg=C:\\Games\\GTA San Andreas\\omp-launcher.exe");
  EXPECT_EQ(record[6], "arg=C:\\Games\\GTA San Andreas");
}

TEST_F(SpawnTest, FailuresAreTheSystemsTexts) {
  auto missing = spawn_detached({.program = folder / "nothing.exe"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  // The program exists here, so the same error text can come from the missing working folder
  // alone.
  auto no_folder = spawn_detached({.program = standin("omp_launcher_standin"), .working_folder = folder / "gone"});
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error(), "No such file or directory (os error 2)");

  write_file(folder / "data.exe", "neither a program nor a script");
  auto not_runnable = spawn_detached({.program = folder / "data.exe"});
  ASSERT_FALSE(not_runnable.has_value());
  EXPECT_EQ(not_runnable.error(), "Permission denied (os error 13)");
}

TEST(WindowsPathTest, TheClosestDriveOfThePrefixMapsThePath) {
  test::TempFolder folder;
  fs::path prefix = folder / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directories(prefix / "drive_c/users");
  fs::create_directories(folder / "games");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  fs::create_directory_symlink(folder / "games", prefix / "dosdevices/d:");
  fs::create_directory_symlink("/", prefix / "dosdevices/z:");
  // A drive link that leads nowhere must not disturb the mapping of the others.
  fs::create_directory_symlink("/nowhere", prefix / "dosdevices/e:");

  // This path lies under both c: and z:; the deeper target wins and leaves users/me. The folder
  // "me" is not created, so the path itself need not exist.
  EXPECT_EQ(windows_path_in_prefix(prefix / "drive_c/users/me", prefix), "C:\\users\\me");
  EXPECT_EQ(windows_path_in_prefix(prefix / "drive_c", prefix), "C:\\");
  EXPECT_EQ(windows_path_in_prefix(folder / "games/GTA/gta_sa.exe", prefix), "D:\\GTA\\gta_sa.exe");
  EXPECT_EQ(windows_path_in_prefix("/usr/share", prefix), "Z:\\usr\\share");
  // Without drives Wine still sees the whole file system as Z:.
  EXPECT_EQ(windows_path_in_prefix("/usr/share", folder / "no-prefix"), "Z:\\usr\\share");
}

}  // namespace
}  // namespace orlek::platform
