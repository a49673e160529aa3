// The road a Linux player takes, under Debian's Wine: the Windows launcher stand-in, started through the
// dispatcher with `wine_command`, receives the game folder in its Windows form and starts the Windows
// game stand-in, which the game-running check then sees until it ends.
//
// The Wine prefix lives in a home of this build folder's own and is made once (`wineboot -i` takes
// far longer than a launch); every test puts a fresh game folder into it and ends every Wine process
// of the prefix when it is done. Wine runs with no display: the stand-ins use only kernel32.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ascii_case.hpp"
#include "core/json_value.hpp"
#include "core/sha256.hpp"
#include "files/folder_lock.hpp"
#include "files/unique_fd.hpp"
#include "main/startup.hpp"
#include "support/fake_environment.hpp"
#include "support/http_peer.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace orlek {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string found_text = "\xEF\xBF\xBD Game launched successfully with Open.MP launcher!";
const std::string windows_game_folder = "C:\\Program Files (x86)\\Rockstar Games\\GTA San Andreas";

fs::path tests_folder() { return fs::read_symlink("/proc/self/exe").parent_path(); }
fs::path windows_standin(const std::string& name) { return tests_folder() / "standins/windows" / name; }

std::optional<fs::path> on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= folders.size();) {
    std::size_t stop = folders.find(':', start);
    if (stop == std::string::npos) stop = folders.size();
    fs::path candidate = fs::path(folders.substr(start, stop - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = stop + 1;
  }
  return std::nullopt;
}

using Variables = std::map<std::string, std::string>;

struct Finished {
  int status = -1;
  std::string output;
};

// Runs a program to its end in `variables` alone, from `working_folder`. Its standard output is
// collected only when asked: Wine's own helpers inherit the streams and outlive the program.
Finished run_program(const std::vector<std::string>& argv, const Variables& variables, const fs::path& working_folder,
                     bool collect_output) {
  std::vector<std::string> entries;
  for (const auto& [name, value] : variables) entries.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : entries) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arguments = argv;
  std::vector<char*> argp;
  for (auto& argument : arguments) argp.push_back(argument.data());
  argp.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (collect_output && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  files::UniqueFd read_end(pipe_fds[0]);
  files::UniqueFd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (collect_output) {
    ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  } else {
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  ::posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  write_end = files::UniqueFd();
  if (spawned != 0) return {};

  Finished finished;
  char buffer[4096];
  for (ssize_t got; collect_output && (got = ::read(read_end.get(), buffer, sizeof buffer)) != 0;) {
    if (got > 0) finished.output.append(buffer, static_cast<std::size_t>(got));
  }
  ::waitpid(pid, &finished.status, 0);
  return finished;
}

class WineRoad : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    wine = on_path("wine");
    wineboot = on_path("wineboot");
    wineserver = on_path("wineserver");
    if (wine && wineboot && wineserver) prefix_ready = make_prefix();
  }

  void SetUp() override {
    ASSERT_TRUE(wine && wineboot && wineserver) << "Wine is not installed: run scripts/setup";
    ASSERT_TRUE(fs::exists(windows_standin("gta_sa.exe"))) << "the Windows stand-ins are not built";
    ASSERT_TRUE(prefix_ready) << "wineboot -i could not make the prefix " << prefix();
    end_wine_processes();
    std::error_code error;
    fs::remove_all(game(), error);
    fs::remove_all(home() / "local", error);
    fs::create_directories(game());
    for (const char* program : {"gta_sa.exe", "omp-launcher.exe"})
      fs::copy_file(windows_standin(program), game() / program);
    test::write_file(home() / "local/mp.open.launcher/omp-client.dll", "client");
    test::write_file(home() / "local/mp.open.launcher/samp.dll", "samp");
  }

  void TearDown() override {
    if (!wineserver) return;
    stop_game();
    end_wine_processes();
  }

  static fs::path home() { return tests_folder() / "wine-home"; }
  static fs::path prefix() { return home() / ".wine"; }
  static fs::path game() { return prefix() / "drive_c/Program Files (x86)/Rockstar Games/GTA San Andreas"; }

  static Variables variables() {
    const char* path = std::getenv("PATH");
    return {{"PATH", path != nullptr ? path : "/usr/bin:/bin"},
            {"HOME", home().string()},
            {"WINEPREFIX", prefix().string()},
            {"WINEDEBUG", "-all"},
            // No prompts to install Mono or Gecko: the stand-ins need neither.
            {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            {"LOCALAPPDATA", (home() / "local").string()},
            {"XDG_CONFIG_HOME", (home() / ".config").string()},
            {"XDG_DATA_HOME", (home() / ".local/share").string()}};
  }

  // Made once per build folder; a prefix whose making was cut short is made again.
  static bool make_prefix() {
    std::error_code error;
    fs::create_directories(home(), error);
    auto lock = files::FolderLock::hold(home());
    const fs::path made = home() / "prefix-made";
    if (fs::exists(made, error) && fs::exists(prefix() / "system.reg", error)) return true;
    fs::remove(made, error);
    fs::remove_all(prefix(), error);
    Finished booted = run_program({wineboot->string(), "-i"}, variables(), home(), false);
    run_program({wineserver->string(), "-w"}, variables(), home(), false);
    if (booted.status != 0 || !fs::exists(prefix() / "system.reg", error)) return false;
    test::write_file(made, "");
    return true;
  }

  static void end_wine_processes() {
    run_program({wineserver->string(), "-k"}, variables(), home(), false);
    run_program({wineserver->string(), "-w"}, variables(), home(), false);
  }

  // {"ok": value} or {"error": text}, as orlek-invoke prints the answer of one command.
  static nlohmann::json invoke(const std::string& command, const nlohmann::json& arguments) {
    const std::string port = std::to_string(test::HttpPeer::refused_port());
    const nlohmann::json settings = {
        {"gta_sa_exe_digest", ORLEK_WINDOWS_GTA_SA_EXE_DIGEST},
        {"omp_launcher_exe_digest", ORLEK_WINDOWS_OMP_LAUNCHER_EXE_DIGEST},
        {"wine_command", wine->string()},
        // Nothing is fetched: the programs and the client package are in place.
        {"default_gta_sa_package_url", "http://127.0.0.1:" + port + "/gta_sa.zip"},
        {"default_omp_launcher_package_url", "http://127.0.0.1:" + port + "/omp-launcher.zip"},
        {"default_mp_open_launcher_url", "http://127.0.0.1:" + port + "/mp.open.launcher.zip"}};
    test::write_file(home() / "settings.json", settings.dump());
    Finished finished = run_program({(tests_folder() / "orlek-invoke").string(), "--settings",
                                     (home() / "settings.json").string(), command, arguments.dump()},
                                    variables(), home(), true);
    EXPECT_EQ(finished.status, 0) << command;
    // Events come first, one line each; the answer is the last line.
    std::string& output = finished.output;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    const std::size_t last_line = output.rfind('\n');
    return nlohmann::json::parse(output.substr(last_line == std::string::npos ? 0 : last_line + 1), nullptr, false);
  }

  static nlohmann::json game_running() { return invoke("check_game_running", {{"path", game().string()}}); }

  // The game-running check turns to `running` within `limit`.
  static bool game_running_turns(bool running, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (game_running() != nlohmann::json{{"ok", running}}) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }

  static void stop_game() { test::write_file(game() / "stop-game", ""); }

  // The launcher's record of its arguments, once it has written one within `limit`. The launch may
  // answer before the record exists: its watch goes by the process name, and suites running beside
  // this one start native games of the same name.
  static std::vector<std::string> launcher_record(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> lines;
    while (lines.empty()) {
      std::ifstream in(game() / "omp-launcher-args.txt");
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (!lines.empty() || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(200ms);
    }
    return lines;
  }

  static inline std::optional<fs::path> wine, wineboot, wineserver;
  static inline bool prefix_ready = false;
};

// The stand-ins are built with fixed flags and no time stamp, so their digests are settings of the tests.
TEST(WindowsStandIns, HaveTheirFixedDigests) {
  EXPECT_EQ(core::sha256_hex(test::read_file(windows_standin("gta_sa.exe"))),
            core::to_lower_ascii(ORLEK_WINDOWS_GTA_SA_EXE_DIGEST))
      << "update ORLEK_WINDOWS_GTA_SA_EXE_DIGEST in tests/CMakeLists.txt";
  EXPECT_EQ(core::sha256_hex(test::read_file(windows_standin("omp-launcher.exe"))),
            core::to_lower_ascii(ORLEK_WINDOWS_OMP_LAUNCHER_EXE_DIGEST))
      << "update ORLEK_WINDOWS_OMP_LAUNCHER_EXE_DIGEST in tests/CMakeLists.txt";
  EXPECT_GE(fs::file_size(windows_standin("omp-launcher.exe")), 1'000'000u);
}

TEST_F(WineRoad, TheLauncherStartsTheGameWhichIsSeenRunningUntilItEnds) {
  const platform::Environment env = test::environment_of({{"WINEPREFIX", prefix().string()}});
  EXPECT_EQ(main::find_game_folder(env, main::default_game_folders(env)), game());

  EXPECT_EQ(invoke("launch_game_with_omp_launcher", {{"nickname", "Tester"},
                                                     {"host", "127.0.0.1"},
                                                     {"port", 7777},
                                                     {"password", nullptr},
                                                     {"gamePath", game().string()},
                                                     {"gtaExeUrl", nullptr},
                                                     {"ompLauncherUrl", nullptr}}),
            (nlohmann::json{{"ok", found_text}}));
  EXPECT_EQ(launcher_record(20s), (std::vector<std::string>{"--host", "127.0.0.1", "--port", "7777", "--name", "Tester",
                                                            "--gamepath", windows_game_folder}));
  // The launcher started the game as "gta_sa.exe", from the game folder.
  EXPECT_TRUE(game_running_turns(true, 20s));

  stop_game();
  EXPECT_TRUE(game_running_turns(false, 20s));
}

// A player who starts the game by hand from its folder: Wine shows the name as it was typed.
TEST_F(WineRoad, AGameStartedFromItsOwnFolderIsSeenRunning) {
  for (const std::string name : {"./gta_sa.exe", "gta_sa.exe"}) {
    std::error_code error;
    fs::remove(game() / "stop-game", error);
    // Wine waits for the Windows program it runs.
    std::thread started([&] { run_program({wine->string(), name}, variables(), game(), false); });
    EXPECT_TRUE(game_running_turns(true, 20s)) << name;
    stop_game();
    started.join();
    EXPECT_TRUE(game_running_turns(false, 20s)) << name;
  }
}

}  // namespace
}  // namespace orlek
