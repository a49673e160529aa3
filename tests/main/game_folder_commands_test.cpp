/*
 * Checks whether the game of a given folder is running, what is reported about its integrity
 * cache, and how that cache and the per-server cache are cleared. The running check is tried on a
 * real child process first and then on made-up process tables, folders laid out like /proc with
 * cmdline, exe and cwd entries. Environment variables are passed in as a value, so the Wine prefix
 * and the home folder can be set for one call without touching the test program's own environment.
 */
#include "main/game_folder_commands.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/fake_environment.hpp"
#include "support/temp_folder.hpp"

// POSIX leaves it to the program to declare this variable; the child is started with it and so
// gets the same environment.
extern char** environ;

namespace orlek::main {
namespace {

namespace fs = std::filesystem;

using test::environment_of;

// A copy of a real program, named like the game, running from a folder of the test's.
class RunningCopy {
 public:
  explicit RunningCopy(const fs::path& program) {
    const std::string path = program.string();
    char* argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
    // After a failed spawn the number is unspecified, so it is set back to -1, which started() and
    // the destructor take as no child.
    if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    // Until the child has exec'd, /proc/PID/exe still names the test program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    // The error_code form does not throw when the link cannot be read; it gives an empty path,
    // which differs from the program, so the loop simply tries again.
    while (pid_ > 0 && fs::read_symlink("/proc/" + std::to_string(pid_) + "/exe", error) != program &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ~RunningCopy() {
    // This guard matters because kill() with 0 signals the whole process group and with -1 every
    // process it may reach.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

TEST(CheckGameRunning, TheGameOfThisFolderAndNotACopyElsewhere) {
  test::TempFolder folder;
  // Both folders hold a program of the same name but one copy is started, so matching by name
  // alone would wrongly report "game" as running.
  for (const char* copy : {"game/gta_sa.exe", "other copy/gta_sa.exe"}) {
    fs::create_directories((folder / copy).parent_path());
    fs::copy_file("/bin/sleep", folder / copy);
  }
  fs::create_directory_symlink(folder / "other copy", folder / "link to other");
  RunningCopy running(folder / "other copy/gta_sa.exe");
  ASSERT_TRUE(running.started());

  // The folder is compared as well as the program's name. A folder that does not exist gives
  // false, not an error.
  EXPECT_TRUE(check_game_running((folder / "other copy").string()));
  EXPECT_TRUE(check_game_running((folder / "link to other").string()));  // canonical on both sides
  EXPECT_FALSE(check_game_running((folder / "game").string()));
  EXPECT_FALSE(check_game_running((folder / "missing").string()));
}

TEST(CheckGameRunning, AGameRunByWineIsFoundThroughItsCommandLine) {
  test::TempFolder prefix;
  test::TempFolder proc;
  fs::create_directories(prefix / "drive_c/Games/GTA San Andreas");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
  // The length is given because a plain C string would stop before the NUL that ends the argument:
  // 35 characters of path and 1 NUL make 36.
  test::write_file(proc / "100/cmdline", std::string("C:\\Games\\GTA San Andreas\\gta_sa.exe\0", 36));
  // The exe link names Wine's loader, so the game's folder can come only from the command line. C:
  // leads through dosdevices/c: to drive_c, where the folder asked about lies.
  fs::create_symlink("/usr/lib/wine/wine64-preloader", proc / "100/exe");
  // A native game whose executable cannot be read is passed over.
  const std::string native = (prefix / "native/gta_sa.exe").string();
  test::write_file(native, "");
  // Process 200 has no exe link. Its command line names the game in full, yet that is not taken as
  // proof for a native program.
  test::write_file(proc / "200/cmdline", native + std::string(1, '\0'));
  // A game that its launcher started by a relative name, as Wine shows it, from its own folder.
  test::write_file(proc / "300/cmdline", std::string("gta_sa.exe\0\0\0", 13));
  fs::create_symlink("/usr/lib/wine/wine64", proc / "300/exe");
  fs::create_directories(prefix / "drive_c/Program Files/GTA");
  fs::create_directory_symlink(prefix / "drive_c/Program Files/GTA", proc / "300/cwd");

  GameProcessSources sources{proc.path(), environment_of({{"WINEPREFIX", prefix.path().string()}})};
  EXPECT_TRUE(check_game_running((prefix / "drive_c/Games/GTA San Andreas").string(), sources));
  // The program must lie directly in the folder asked about: its parent does not count as running,
  // although the game is somewhere below it.
  EXPECT_FALSE(check_game_running((prefix / "drive_c/Games").string(), sources));
  EXPECT_FALSE(check_game_running((prefix / "native").string(), sources));
  EXPECT_TRUE(check_game_running((prefix / "drive_c/Program Files/GTA").string(), sources));
  EXPECT_FALSE(check_game_running((prefix / "drive_c/Program Files").string(), sources));
  // The process table is the same, but this prefix has no drive C: to resolve, so the same command
  // line no longer leads to the folder.
  GameProcessSources other_prefix{proc.path(), environment_of({{"WINEPREFIX", "/nonexistent"}})};
  EXPECT_FALSE(check_game_running((prefix / "drive_c/Games/GTA San Andreas").string(), other_prefix));
}

// The check looks at the process it found last before it reads the whole table; what stands under that
// number now is matched in full, whatever it was before.
TEST(CheckGameRunning, TheProcessFoundLastIsMatchedAgainEveryTime) {
  test::TempFolder games;
  test::TempFolder proc;
  for (const char* copy : {"A/gta_sa.exe", "B/gta_sa.exe"}) test::write_file(games / copy, "");
  // Replaces the whole entry, so nothing of the former program stays behind under that number.
  const auto become = [&](int pid, const fs::path& program) {
    fs::remove_all(proc / std::to_string(pid));
    test::write_file(proc / std::to_string(pid) / "cmdline", program.string() + std::string(1, '\0'));
    fs::create_symlink(program, proc / std::to_string(pid) / "exe");
  };
  const GameProcessSources sources{proc.path(), environment_of({})};
  const std::string a = (games / "A").string();
  const std::string b = (games / "B").string();

  become(100, games / "A/gta_sa.exe");
  EXPECT_TRUE(check_game_running(a, sources));
  become(100, "/bin/sh");  // the game exec'd another program under its number
  EXPECT_FALSE(check_game_running(a, sources));
  // A has moved to 200 while 100, found earlier for A, now runs B. Asking for A must therefore get
  // past 100 and find 200, and asking for B must then find 100 again.
  become(100, games / "B/gta_sa.exe");
  become(200, games / "A/gta_sa.exe");
  EXPECT_TRUE(check_game_running(a, sources));
  EXPECT_TRUE(check_game_running(b, sources));
  // The entry found for A is gone, so the answer turns false, while B is still found at 100.
  fs::remove_all(proc / "200");  // ended
  EXPECT_FALSE(check_game_running(a, sources));
  EXPECT_TRUE(check_game_running(b, sources));
}

TEST(IntegrityCacheCommands, InformationOfAValidCacheAndItsBackup) {
  test::TempFolder game;
  const std::string cache =
      R"({"gameVersion":"1.0","graphicsPresetId":"high","files":{"a":{"hash":"x","size":1,"modified":2},)"
      R"("b":{"hash":"y","size":3,"modified":4}}})";
  test::write_file(game / "integrity-cache.json", cache);
  test::write_file(game / "integrity-cache.json.bak", "{}");
  // 2021-01-01T00:00:00.750Z: the fraction of the second is dropped.
  const auto written = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1609459200)) +
                                                           std::chrono::milliseconds(750));
  fs::last_write_time(game / "integrity-cache.json", written);

  // Comparing the dumped text fixes the key order and the JSON types too. The time is in
  // milliseconds but cut to whole seconds, so .750 ends as 000.
  EXPECT_EQ(get_game_integrity_cache_info(game.path().string()).dump(),
            R"({"backup_exists":true,"cache_size":)" + std::to_string(cache.size()) +
                R"(,"exists":true,"file_count":2,"game_version":"1.0","graphics_preset_id":"high",)"
                R"("last_modified":1609459200000})");
}

TEST(IntegrityCacheCommands, AnUnreadableCacheKeepsTheDefaults) {
  test::TempFolder game;
  test::write_file(game / "integrity-cache.json", "not json");
  // Ten seconds before 1970 would be a negative number of milliseconds; such a time is reported as
  // null.
  const auto before_1970 = fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(-10)));
  fs::last_write_time(game / "integrity-cache.json", before_1970);
  // The size, 8 for "not json", comes from the file itself, so it is known even when the content
  // cannot be parsed. The fields taken from the content fall back to 0 and null.
  EXPECT_EQ(get_game_integrity_cache_info(game.path().string()).dump(),
            R"({"backup_exists":false,"cache_size":8,"exists":true,"file_count":0,"game_version":null,)"
            R"("graphics_preset_id":null,"last_modified":null})");

  fs::last_write_time(game / "integrity-cache.json", fs::file_time_type::clock::now());
  test::write_file(game / "integrity-cache.json", R"({"gameVersion":"2","files":{}})");
  auto info = get_game_integrity_cache_info(game.path().string());
  EXPECT_EQ(info["game_version"], "2");
  EXPECT_TRUE(info["graphics_preset_id"].is_null());
  EXPECT_TRUE(info["last_modified"].is_number_unsigned());
  EXPECT_EQ(info["last_modified"].get<std::uint64_t>() % 1000, 0u);

  // A missing folder gives the full set of fields with exists false, not an error.
  EXPECT_EQ(get_game_integrity_cache_info((game / "missing").string()).dump(),
            R"({"backup_exists":false,"cache_size":0,"exists":false,"file_count":0,"game_version":null,)"
            R"("graphics_preset_id":null,"last_modified":null})");
}

TEST(IntegrityCacheCommands, ClearRemovesTheCacheThenTheBackup) {
  test::TempFolder game;
  test::write_file(game / "integrity-cache.json", "{}");
  test::write_file(game / "integrity-cache.json.bak", "{}");
  test::write_file(game / "gta_sa.exe", "MZ");
  EXPECT_TRUE(clear_game_integrity_cache(game.path().string()));
  EXPECT_FALSE(fs::exists(game / "integrity-cache.json"));
  EXPECT_FALSE(fs::exists(game / "integrity-cache.json.bak"));
  EXPECT_TRUE(fs::exists(game / "gta_sa.exe"));
  EXPECT_TRUE(clear_game_integrity_cache(game.path().string()));  // nothing left to remove

  // A folder in the cache's place fails the first step and leaves the backup alone.
  test::write_file(game / "integrity-cache.json/inner", "x");
  test::write_file(game / "integrity-cache.json.bak", "{}");
  EXPECT_EQ(clear_game_integrity_cache(game.path().string()).error(), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::exists(game / "integrity-cache.json.bak"));
}

TEST(ClearSampCache, RemovesOnlyTheServersFolderUnderTheRoot) {
  test::TempFolder root;
  // The folder's name is the address, a dot and the port. Its neighbour differs in the last digit,
  // so clearing by address alone would be noticed.
  test::write_file(root / "1.2.3.4.7777/models/a.dff", "a");
  test::write_file(root / "1.2.3.4.7778/b.txd", "b");
  test::write_file(root / "keep.txt", "k");
  EXPECT_TRUE(clear_samp_cache("1.2.3.4", 7777, root.path().string(), environment_of({})));
  EXPECT_FALSE(fs::exists(root / "1.2.3.4.7777"));
  EXPECT_TRUE(fs::exists(root / "1.2.3.4.7778/b.txd"));
  EXPECT_TRUE(fs::exists(root / "keep.txt"));
  EXPECT_TRUE(clear_samp_cache("1.2.3.4", 7777, root.path().string(), environment_of({})));  // already gone
}

TEST(ClearSampCache, UnderTheHomeFolderWithoutARoot) {
  test::TempFolder home;
  const fs::path cache = home / "Documents/GTA San Andreas User Files/SAMP/cache/play.example.7777";
  test::write_file(cache / "x", "x");
  // Without a root the cache is looked for below HOME. With neither of them, the last call fails
  // before there is any path to clear.
  EXPECT_TRUE(clear_samp_cache("play.example", 7777, std::nullopt, environment_of({{"HOME", home.path().string()}})));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_TRUE(fs::exists(cache.parent_path()));
  EXPECT_EQ(clear_samp_cache("1.2.3.4", 7777, std::nullopt, environment_of({})).error(), "Không tìm thấy thư mục home");
}

TEST(ClearSampCache, AnAddressThatWouldLeaveTheRootIsRefused) {
  test::TempFolder root;
  test::write_file(root / "inner/cache/x", "x");
  // These are refused before the port is added to make a folder name. The message repeats the
  // address as given, so for the empty one it ends after the colon and space.
  for (const char* address : {"..", ".", "", "../inner", "a\\b"}) {
    EXPECT_EQ(clear_samp_cache(address, 7777, (root / "inner/cache").string(), environment_of({})).error(),
              std::string("Địa chỉ server không hợp lệ: ") + address);
  }
  EXPECT_TRUE(fs::exists(root / "inner/cache/x"));
}

}  // namespace
}  // namespace orlek::main
