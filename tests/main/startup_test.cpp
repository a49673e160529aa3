/*
 * Checks how start-up finds the game folder, scans it on a thread of its own and makes the
 * configuration folder. Most tests hand in an environment built from a map and a temporary folder
 * used as the Wine prefix, so they do not depend on the machine's own variables; the hook test has
 * to set the real GTA_SA_PATH. The search reads GTA_SA_PATH first and goes through the default
 * folders in order when it is unset, and the scan tests record the folder that reaches their
 * callback.
 */
#include "main/startup.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>

#include "main/config_folder.hpp"
#include "support/fake_environment.hpp"
#include "support/temp_folder.hpp"

namespace orlek::main {
namespace {

namespace fs = std::filesystem;

using test::environment_of;

// Application whose window main exists or not as the test chooses; other labels are reported as
// absent.
class FakeApplication final : public ApplicationHandle {
 public:
  explicit FakeApplication(bool main_exists) : main_exists_(main_exists) {}
  [[nodiscard]] bool has_window(std::string_view label) const override { return main_exists_ && label == "main"; }

 private:
  bool main_exists_;
};

class StartupFixture : public ::testing::Test {
 protected:
  // The index follows the order of default_game_folders: 0 and 1 are the two Program Files folders
  // on drive C, 2 and 3 the folders on drives D and E.
  fs::path default_folder(std::size_t index) const {
    return default_game_folders(environment_of({{"WINEPREFIX", prefix}}))[index];
  }

  // Makes a default folder count as holding the game. The search goes by the name gta_sa.exe, so
  // two bytes of content are enough.
  void install_game(std::size_t index) const {
    fs::create_directories(default_folder(index));
    std::ofstream(default_folder(index) / "gta_sa.exe") << "MZ";
  }

  // The folders the start-up thread scanned.
  std::vector<fs::path> scanned_by_thread(std::map<std::string, std::string> variables, bool main_exists = true) const {
    // emplace keeps a WINEPREFIX the caller has already put in the map.
    variables.emplace("WINEPREFIX", prefix.string());
    std::vector<fs::path> scanned;
    // Called directly instead of through setup_hook, so the list is complete on return and needs
    // no lock.
    startup_scan_thread(
        FakeApplication(main_exists), [&](const fs::path& folder) { scanned.push_back(folder); },
        environment_of(std::move(variables)));
    return scanned;
  }

  // Declared before prefix, which is initialized from its path; members are built in declaration
  // order.
  test::TempFolder scratch;
  // The Wine prefix whose default folders are tried.
  fs::path prefix = scratch.path();
};

TEST_F(StartupFixture, DefaultFoldersAreTheWindowsInstallFoldersInsideTheWinePrefix) {
  EXPECT_EQ(default_game_folders(environment_of({{"WINEPREFIX", "/p"}})),
            (std::vector<fs::path>{"/p/drive_c/Program Files (x86)/Rockstar Games/GTA San Andreas",
                                   "/p/drive_c/Program Files/Rockstar Games/GTA San Andreas",
                                   "/p/dosdevices/d:/GTA San Andreas", "/p/dosdevices/e:/GTA San Andreas"}));
  // Without WINEPREFIX the prefix is .wine under HOME.
  EXPECT_EQ(default_game_folders(environment_of({{"HOME", "/home/u"}}))[0],
            fs::path("/home/u/.wine/drive_c/Program Files (x86)/Rockstar Games/GTA San Andreas"));
}

TEST_F(StartupFixture, FindsTheGameFolder) {
  // Two folders hold the game, so the expected folders[2] also shows that the earlier one wins.
  install_game(2);
  install_game(3);
  const auto folders = default_game_folders(environment_of({{"WINEPREFIX", prefix}}));
  struct Case {
    const char* what;
    std::map<std::string, std::string> variables;
    fs::path expected;
  };
  // The first row keeps its blanks and trailing slash and names no real folder, so the value is
  // neither trimmed nor checked. The last uses the bytes FF and FE, which cannot occur in UTF-8.
  const std::vector<Case> cases{
      {"the variable, as it is", {{"GTA_SA_PATH", "  /nowhere/at all/ "}}, "  /nowhere/at all/ "},
      {"an empty variable means no folder, with no fallback", {{"GTA_SA_PATH", ""}}, ""},
      {"unset: the first default folder that holds the game", {}, folders[2]},
      {"text that is not UTF-8 counts as unset", {{"GTA_SA_PATH", "/games/\xff\xfe"}}, folders[2]},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(find_game_folder(environment_of(c.variables), folders), c.expected);
  }
}

TEST_F(StartupFixture, AnEntryNamedLikeTheGameCountsAndAnEmptyFolderDoesNot) {
  fs::create_directories(default_folder(0));
  // A directory with the game's name, not a file: the search asks for the entry and not its kind.
  fs::create_directories(default_folder(1) / "gta_sa.exe");
  const auto folders = default_game_folders(environment_of({{"WINEPREFIX", prefix}}));
  EXPECT_EQ(find_game_folder(environment_of({}), folders), folders[1]);
  // Narrowed to folder 0, which exists but is empty, the search runs out of candidates and answers
  // an empty path.
  EXPECT_EQ(find_game_folder(environment_of({}), std::span(folders).first(1)), fs::path());
}

TEST_F(StartupFixture, TheThreadScansTheFolderItFoundOnlyWhileTheWindowExists) {
  // Must come before install_game, while the prefix is still bare.
  EXPECT_TRUE(scanned_by_thread({}).empty()) << "no game anywhere";
  install_game(0);
  EXPECT_EQ(scanned_by_thread({}), std::vector<fs::path>{default_folder(0)});
  EXPECT_TRUE(scanned_by_thread({}, false).empty()) << "no window main";
  // The game is installed in folder 0 by now, so an empty result shows that the empty variable
  // stops the search.
  EXPECT_TRUE(scanned_by_thread({{"GTA_SA_PATH", ""}}).empty()) << "an empty variable: no scan";
  // A folder named by the variable is passed on without a check that it exists.
  EXPECT_EQ(scanned_by_thread({{"GTA_SA_PATH", "/does/not/exist"}}), std::vector<fs::path>{"/does/not/exist"});
}

// The callback reports its folder and thread, then blocks until the test lets it go. Had the hook
// run the scan on the calling thread, it would never return, as the release comes after it.
TEST(SetupHook, StartsTheScanOnAThreadOfItsOwnAndReturnsAtOnce) {
  // The hook reads the process's own environment; the folder in GTA_SA_PATH need not exist.
  ::setenv("GTA_SA_PATH", "/orlek/startup-hook/game", 1);
  // Shared with the callback, which runs on another thread and must not depend on this function's
  // locals.
  auto scanned = std::make_shared<std::promise<std::pair<fs::path, std::thread::id>>>();
  auto result = scanned->get_future();
  auto release = std::make_shared<std::promise<void>>();
  // A shared future can be copied into the callback, which a plain one cannot.
  auto released = release->get_future().share();
  setup_hook(std::make_shared<FakeApplication>(true), [scanned, released](const fs::path& folder) {
    scanned->set_value({folder, std::this_thread::get_id()});
    released.wait();  // the hook has returned while the scan still runs
  });
  // Limits the wait to five seconds, so a scan that never starts fails the test instead of hanging
  // it.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto [folder, thread] = result.get();
  // Lets the blocked callback return, once its report has been read.
  release->set_value();
  ::unsetenv("GTA_SA_PATH");
  EXPECT_EQ(folder, fs::path("/orlek/startup-hook/game"));
  EXPECT_NE(thread, std::this_thread::get_id());
}

// Covers a folder missing along with its parents, a repeated call, and a parent that cannot be a
// folder.
TEST(EnsureConfigDirExists, CreatesTheFolderWithItsParentsAndAcceptsOneThatExists) {
  test::TempFolder scratch;
  const fs::path root = scratch / "root";
  const auto env = environment_of({{"XDG_CONFIG_HOME", (root / "deep" / "config").string()}});
  ASSERT_TRUE(ensure_config_dir_exists(env));
  EXPECT_TRUE(fs::is_directory(root / "deep" / "config" / "com.launcher.orlek"));
  // The folder is there from the call above, and that counts as success.
  EXPECT_TRUE(ensure_config_dir_exists(env));

  // Clears the tree so that the name config can be used for a plain file.
  fs::remove_all(root);
  fs::create_directories(root);
  std::ofstream(root / "config") << "a file where a folder belongs";
  auto blocked = ensure_config_dir_exists(environment_of({{"XDG_CONFIG_HOME", (root / "config").string()}}));
  ASSERT_FALSE(blocked);
  // Creating a folder below a plain file fails with ENOTDIR, which is 20 on Linux.
  EXPECT_EQ(blocked.error(), "Not a directory (os error 20)");
}

}  // namespace
}  // namespace orlek::main
