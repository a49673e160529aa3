/*
 * Launches small test programs from a temporary game folder and checks the answer text, the
 * arguments the launcher recorded and the flag that admits one launch at a time. The fixture lays
 * out a folder that launches without any download, and each test then changes files, settings or
 * services before calling the launch. Processes, environment variables, timings and the flag all
 * go in through one services object, so a test can replace the view of running processes with its
 * own. Settings hold digests of the installed bytes, so a test that wants different bytes accepted
 * must set the digest as well.
 */
#include "game/launch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <latch>
#include <thread>

#include "core/sha256.hpp"
#include "support/http_peer.hpp"
#include "support/standins.hpp"
#include "support/temp_folder.hpp"
#include "support/zip_writer.hpp"

namespace orlek::game {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::HttpPeer;
using test::PeerResponse;
using test::read_file;
using test::standin;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Compared byte for byte, including the three escaped bytes at the front. The space after the last
// escape ends it, so the G is not at risk of being read as part of a number.
const std::string found_text = "\xEF\xBF\xBD Game launched successfully with Open.MP launcher!";
// This is also a success value: a launch whose game is not seen in time answers with this text and
// not with an error.
const std::string not_seen_text = "🚀 Open.MP launcher started. Game should be launching...";

// Pauses of a few milliseconds keep the tests quick. The watch pauses are longer than the rest, so
// a real test game has time to show up: twenty looks 20 ms apart give it about 0.4 seconds.
LaunchTiming fast_timing() {
  LaunchTiming timing;
  timing.previous_exit_poll = 5ms;
  timing.previous_exit_limit = 50ms;
  timing.after_previous_exit = 1ms;
  timing.refetch_pause = 1ms;
  timing.after_start = 1ms;
  timing.watch_pause_early = 20ms;
  timing.watch_pause_middle = 20ms;
  timing.watch_pause_late = 20ms;
  return timing;
}

// Builds a process table from names alone, with pids counting up from 100. No executable path is
// set, so a launch given this table can recognise the game only by its name.
platform::ProcessTable table_with(std::vector<std::string> names) {
  platform::ProcessTable table;
  pid_t pid = 100;
  for (auto& name : names) {
    platform::ProcessInfo process;
    process.pid = pid++;
    process.name = std::move(name);
    table.processes.push_back(std::move(process));
  }
  return table;
}

// A stand-in program copied to `target`, padded to at least `min_size` bytes (an ELF program runs with
// bytes after its end).
std::string install_standin(const std::string& name, const fs::path& target, std::size_t min_size = 0) {
  std::string bytes = read_file(standin(name));
  // The size only grows, and the added bytes are zeros. The padded string is also what gets
  // returned, so a digest taken from the result matches the file on disk.
  if (bytes.size() < min_size) bytes.resize(min_size, '\0');
  write_file(target, bytes);
  // The copy is started as a program later, which needs the execute permission.
  fs::permissions(target, fs::perms(0755));
  return bytes;
}

// Each test has its own temporary folder, with `game` as the game folder and `local` standing for
// LOCALAPPDATA. The members are public to the tests through inheritance, and changing `settings`
// before calling `services()` is how a test alters what the launch expects.
class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so missing test programs give
    // this one message and not a string of launch errors.
    ASSERT_TRUE(fs::exists(standin("omp_launcher_standin"))) << "build the stand-ins first";
    launcher_bytes = install_standin("omp_launcher_standin", game() / "omp-launcher.exe");
    game_bytes = install_standin("game_standin", game() / "gta_sa.exe");
    // One digest is stored in upper case and the next one in lower case. Launches succeed with
    // both, so the launch has to compare them without regard to case.
    settings.omp_launcher_exe_digest = core::to_upper_ascii(core::sha256_hex(launcher_bytes));
    settings.gta_sa_exe_digest = core::sha256_hex(game_bytes);
    // A small expected size lets the tests write library files of 999, 1000 and 1001 bytes.
    settings.samp_dll_expected_size = 1000;
    // Nothing listens at this address, so an attempt to download the client package fails. The two
    // library files written below make that package complete, which is why an ordinary launch does
    // not need the address.
    settings.default_mp_open_launcher_url = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port()) + "/mp.zip";
    write_file(folder / "local/mp.open.launcher/omp-client.dll", "client");
    write_file(folder / "local/mp.open.launcher/samp.dll", "samp");
  }

  void TearDown() override {
    // Ends a stand-in game that a launch started.
    write_file(game() / "stop-game", "");
    // Waits at most 3 seconds (300 rounds of 10 ms) for programs from this folder to end, because
    // the folder is removed once the fixture is destroyed. When the time runs out, teardown goes
    // on without a failure.
    for (int i = 0; i < 300 && !own_processes().processes.empty(); ++i) std::this_thread::sleep_for(10ms);
  }

  fs::path game() const { return folder / "game"; }

  // The real process table, reduced to the programs started from this test's folder.
  platform::ProcessTable own_processes() const {
    platform::ProcessTable table = platform::snapshot_processes();
    // The slash added to the folder path keeps a sibling such as `/tmp/ab` from matching `/tmp/a`.
    // Processes without a known executable are dropped too, so a game running elsewhere on the
    // machine cannot influence a test.
    std::erase_if(table.processes, [&](const platform::ProcessInfo& process) {
      return !process.executable || !process.executable->string().starts_with(folder.path().string() + "/");
    });
    return table;
  }

  // Without addresses of its own the launch falls back on the settings. An absent password and an
  // empty one are different inputs here, and one test passes both.
  LaunchArgs args(std::optional<std::string> password = std::nullopt) const {
    return {.nickname = "Player_One",
            .host = "127.0.0.1",
            .port = 7777,
            .password = std::move(password),
            .game_path = game().string(),
            .gta_exe_url = std::nullopt,
            .omp_launcher_url = std::nullopt};
  }

  // With the test's own launch flag unless another one is given.
  LaunchServices services(std::atomic<bool>* in_progress = nullptr) {
    // The lambdas capture the fixture, so the result must not outlive it. Names other than the two
    // listed read as unset, which keeps the real environment out of the test.
    return {.settings = settings,
            .http = http,
            .in_progress = in_progress != nullptr ? *in_progress : flag,
            .snapshot_processes = [this] { return own_processes(); },
            .environment = [this](std::string_view name) -> std::optional<std::string> {
              if (name == "LOCALAPPDATA") return (folder / "local").string();
              if (name == "WINEPREFIX") return (folder / "prefix").string();
              return std::nullopt;
            },
            .timing = fast_timing(),
            .package_timing = {}};
  }

  // The stand-in launcher's record, once it has appeared: the answer may come first when an earlier
  // stand-in game is still running.
  std::vector<std::string> launcher_record() const {
    // Waits up to 5 seconds (500 rounds of 10 ms). If the record does not appear, the stream fails
    // to open and the list comes back empty, so the caller's checks on its contents report the
    // problem.
    for (int i = 0; i < 500 && !fs::exists(game() / "launcher-record.txt"); ++i) std::this_thread::sleep_for(10ms);
    std::vector<std::string> lines;
    std::ifstream in(game() / "launcher-record.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::TempFolder folder;
  core::Settings settings;
  const core::HttpClientResult http = core::HttpClient::create();
  std::atomic<bool> flag{false};
  std::string launcher_bytes;
  std::string game_bytes;
};

TEST_F(LaunchTest, StartsTheLauncherInTheGameFolderAndSeesTheGame) {
  auto launched = launch_game_with_omp_launcher(args(), services());
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_EQ(*launched, found_text);
  // Twelve lines in a fixed order: the working directory, three standard streams connected to
  // /dev/null, then four options with their values. The password test relies on this count.
  EXPECT_THAT(launcher_record(),
              ElementsAre("cwd=" + game().string(), "fd0=/dev/null", "fd1=/dev/null", "fd2=/dev/null", "arg=--host",
                          "arg=127.0.0.1", "arg=--port", "arg=7777", "arg=--name", "arg=Player_One", "arg=--gamepath",
                          "arg=" + game().string()));
  EXPECT_FALSE(flag.load());
}

TEST_F(LaunchTest, JoinPasswordIsPassedOnlyWhenGiven) {
  // No password and an empty password must give the same command line: twelve recorded lines
  // ending with the game path, with no `--auth`.
  for (std::optional<std::string> password : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // The record of the previous launch has to go first, or `launcher_record()` would find it at
    // once and return the old arguments.
    fs::remove(game() / "launcher-record.txt");
    ASSERT_TRUE(launch_game_with_omp_launcher(args(password), services()).has_value());
    EXPECT_EQ(launcher_record().size(), 12u);
    EXPECT_EQ(launcher_record().back(), "arg=" + game().string());
  }
  fs::remove(game() / "launcher-record.txt");
  ASSERT_TRUE(launch_game_with_omp_launcher(args("s3cret pass"), services()).has_value());
  auto record = launcher_record();
  // A real password adds an option and its value, so 12 lines become 14 and the new ones sit at
  // indexes 12 and 13. The space in the password shows that it travels as one argument.
  ASSERT_EQ(record.size(), 14u);
  EXPECT_EQ(record[12], "arg=--auth");
  EXPECT_EQ(record[13], "arg=s3cret pass");
}

TEST_F(LaunchTest, OneLaunchAtATimeAndTheFlagIsReleasedWhateverTheOutcome) {
  std::latch first_is_waiting(1);
  std::latch release_first(1);
  // Both launches use the program-wide flag here, not the fixture's own, since they can exclude
  // each other only through the same flag.
  LaunchServices held = services(&launch_in_progress());
  bool first_look = true;
  held.snapshot_processes = [&] {
    // Only the first look blocks. It happens inside the first launch, after the flag has been
    // taken, and holds that launch there until the latch is released. The exchange turns the
    // switch off, so later looks return the real table.
    if (std::exchange(first_look, false)) {
      first_is_waiting.count_down();
      release_first.wait();
    }
    return own_processes();
  };
  std::expected<std::string, std::string> first;
  std::jthread running([&] { first = launch_game_with_omp_launcher(args(), held); });
  // Without this wait the second launch might start before the first one has taken the flag, and
  // the outcome would depend on thread timing.
  first_is_waiting.wait();

  LaunchServices shared = services(&launch_in_progress());
  // The refusal has to come back while the first launch is still blocked. A second launch that
  // queued for its turn would wait forever, as the latch is released only after this call.
  auto second = launch_game_with_omp_launcher(args(), shared);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), "A game launch process is already running. Please wait.");
  release_first.count_down();
  // The thread writes `first`, so it may be read only after the join.
  running.join();
  EXPECT_EQ(first, found_text);

  // A failed launch gives the flag back too.
  write_file(game() / "samp.dll", std::string(999, 's'));
  // The library has 999 bytes where the settings expect 1000, so this launch ends with an error
  // after taking the flag, and the flag must read false again afterwards.
  EXPECT_FALSE(launch_game_with_omp_launcher(args(), shared).has_value());
  EXPECT_FALSE(launch_in_progress().load());
}

TEST_F(LaunchTest, SampLibraryOfAnotherSizeIsRefused) {
  // The size in this text is fixed wording: the settings in this test expect 1000 bytes, yet the
  // message stays the same.
  const std::string refusal =
      "Phát hiện samp.dll không phải bản 0.3DL (1,466,368 bytes). Vui lòng sử dụng pack game SA-MP 0.3DL thay vì "
      "0.3.7.";
  // One byte less and one byte more are both refused, so the size has to match exactly. The other
  // tests launch with no samp.dll at all, so an absent library is accepted.
  for (std::size_t size : {999u, 1001u}) {
    write_file(game() / "samp.dll", std::string(size, 's'));
    EXPECT_EQ(launch_game_with_omp_launcher(args(), services()), std::unexpected(refusal)) << size;
  }
  fs::remove(game() / "samp.dll");
  // A non-empty folder under the library's name gets the same refusal as a file of the wrong size.
  fs::create_directories(game() / "samp.dll" / "inside");
  EXPECT_EQ(launch_game_with_omp_launcher(args(), services()), std::unexpected(refusal)) << "a folder";
  fs::remove_all(game() / "samp.dll");
  write_file(game() / "samp.dll", std::string(1000, 's'));
  EXPECT_TRUE(launch_game_with_omp_launcher(args(), services()).has_value());
}

TEST_F(LaunchTest, MissingExecutablesAreFetchedFromTheirPackages) {
  HttpPeer peer;
  test::ZipWriter launcher_zip;
  std::string padded_launcher = launcher_bytes;
  // The launcher package must hold an executable of at least 1,000,000 bytes, and the small test
  // program is padded with zeros to reach that. Its digest is therefore taken from the padded
  // bytes further down.
  padded_launcher.resize(1'000'000, '\0');
  launcher_zip.add_file("omp-launcher.exe", padded_launcher, test::ZipMethod::deflate);
  test::ZipWriter game_zip;
  game_zip.add_file("gta_sa.exe", game_bytes, test::ZipMethod::deflate);
  peer.respond("/omp-launcher.zip", PeerResponse::file(launcher_zip.finish()));
  peer.respond("/gta_sa.zip", PeerResponse::file(game_zip.finish()));
  settings.omp_launcher_exe_digest = core::sha256_hex(padded_launcher);
  fs::remove(game() / "omp-launcher.exe");
  fs::remove(game() / "gta_sa.exe");

  LaunchArgs launch = args();
  launch.omp_launcher_url = peer.url("/omp-launcher.zip");
  launch.gta_exe_url = peer.url("/gta_sa.zip");
  auto launched = launch_game_with_omp_launcher(launch, services());
  ASSERT_TRUE(launched.has_value()) << launched.error();
  EXPECT_EQ(*launched, found_text);
  // One request for each missing executable; the client package is complete and adds none.
  EXPECT_EQ(peer.request_count(), 2u);
}

TEST_F(LaunchTest, WrongDigestIsFetchedOnceMore) {
  HttpPeer peer;
  test::ZipWriter wrong_launcher;
  // Exactly 1,000,000 bytes gets the file past the package's size check, so the digest comparison
  // is what rejects it.
  wrong_launcher.add_file("omp-launcher.exe", std::string(1'000'000, 'w'));
  test::ZipWriter wrong_game;
  wrong_game.add_file("gta_sa.exe", "MZ wrong");
  peer.respond("/wrong-launcher.zip", PeerResponse::file(wrong_launcher.finish()));
  peer.respond("/wrong-game.zip", PeerResponse::file(wrong_game.finish()));
  // No answer is registered for this path, so the request reaches the peer but yields no package.
  std::string gone = peer.url("/gone.zip");

  struct Case {
    const char* file;
    std::optional<std::string> launcher_url;
    std::optional<std::string> game_url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"omp-launcher.exe", gone, std::nullopt, "Đang chuẩn bị launcher, vui lòng thử lại trong giây lát."},
      {"omp-launcher.exe", peer.url("/wrong-launcher.zip"), std::nullopt,
       "File omp-launcher.exe từ ZIP vẫn không đúng hash."},
      {"gta_sa.exe", std::nullopt, gone, "Đang chuẩn bị game, vui lòng thử lại trong giây lát."},
      // The package's own digest check deletes the wrong file, so the second digest cannot be computed.
      {"gta_sa.exe", std::nullopt, peer.url("/wrong-game.zip"), "Đang chuẩn bị game, vui lòng thử lại trong giây lát."},
  };
  for (const Case& c : cases) {
    // Both programs are put back for each case, because the case before may have left one of them
    // altered or deleted. Then only the file named in the case is spoiled, so the other needs no
    // download.
    install_standin("omp_launcher_standin", game() / "omp-launcher.exe");
    install_standin("game_standin", game() / "gta_sa.exe");
    write_file(game() / c.file, "MZ tampered");
    LaunchArgs launch = args();
    launch.omp_launcher_url = c.launcher_url;
    launch.gta_exe_url = c.game_url;
    // The peer keeps counting across the cases, so each case compares with the count at its own
    // start.
    std::size_t before = peer.request_count();
    EXPECT_EQ(launch_game_with_omp_launcher(launch, services()), std::unexpected(c.error)) << c.file;
    EXPECT_EQ(peer.request_count(), before + 1) << "one re-fetch, no more";
  }
}

TEST_F(LaunchTest, MissingExecutableWhosePackageCannotBeFetched) {
  fs::remove(game() / "omp-launcher.exe");
  LaunchArgs launch = args();
  launch.omp_launcher_url = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port()) + "/omp.zip";
  auto launched = launch_game_with_omp_launcher(launch, services());
  ASSERT_FALSE(launched.has_value());
  // For a missing file the answer carries the download error, unlike a wrong digest, where a
  // failed download gives a general request to try again. The end of the text comes from the
  // connection failure, so only the start is compared.
  EXPECT_THAT(launched.error(), StartsWith("Không tìm thấy file omp-launcher.exe và không thể tải ZIP từ server: "
                                           "Không thể download omp_launcher.zip: "));
}

TEST_F(LaunchTest, ClientPackageThatCannotBeCompletedStopsTheLaunch) {
  // With the client files gone, the launch turns to the default address from SetUp, which refuses
  // connections. The package's error then appears behind the launch's own prefix.
  fs::remove_all(folder / "local/mp.open.launcher");
  auto launched = launch_game_with_omp_launcher(args(), services());
  ASSERT_FALSE(launched.has_value());
  EXPECT_THAT(launched.error(), StartsWith("Lỗi khi kiểm tra/cài đặt mp.open.launcher: Không thể download "
                                           "mp.open.launcher.zip: "));
}

TEST_F(LaunchTest, LauncherThatCannotStart) {
  write_file(game() / "omp-launcher.exe", "neither a program nor a script");
  fs::permissions(game() / "omp-launcher.exe", fs::perms(0644));
  // The digest is set to match the text, so the launch passes that check and fails only at
  // starting the file, which mode 0644 leaves without execute permission.
  settings.omp_launcher_exe_digest = core::sha256_hex("neither a program nor a script");
  EXPECT_EQ(launch_game_with_omp_launcher(args(), services()),
            std::unexpected(std::string("Không thể khởi chạy omp-launcher.exe: Permission denied (os error 13)")));
}

TEST_F(LaunchTest, WatchLooksUpToTwentyTimes) {
  struct Case {
    const char* label;
    std::optional<int> seen_on_look;  // 1 is the wait for an earlier game, 2 the watch's first attempt
    std::string answer;
    int looks;
  };
  // The first look is spent on the wait for an earlier game. Twenty attempts after it make 21
  // looks when the game stays unseen. A game that appears on look 4 is seen on the third attempt,
  // and the watch stops there.
  const std::vector<Case> cases = {
      {"never seen", std::nullopt, not_seen_text, 1 + 20},
      {"seen on the third attempt", 4, found_text, 4},
  };
  for (const Case& c : cases) {
    int looks = 0;
    LaunchServices watched = services();
    watched.snapshot_processes = [&] {
      ++looks;
      // While the game is unseen the table still holds another program, so the wait for an earlier
      // game ends on its first look and the rest are the watch's.
      return c.seen_on_look && looks >= *c.seen_on_look ? table_with({"gta_sa.exe"}) : table_with({"explorer.exe"});
    };
    EXPECT_EQ(launch_game_with_omp_launcher(args(), watched), c.answer) << c.label;
    EXPECT_EQ(looks, c.looks) << c.label;
  }
}

TEST_F(LaunchTest, GameStillRunningDelaysTheLaunchOnlyUpToTheLimit) {
  int looks = 0;
  LaunchServices busy = services();
  busy.snapshot_processes = [&] {
    ++looks;
    // Neither entry is exactly `gta_sa.exe`, yet the launch must take at least one of them for the
    // game, so the name is not compared by plain equality.
    return table_with({"GTA_SA.EXE", "old gta_sa.exe"});
  };
  auto start = std::chrono::steady_clock::now();
  // Reaching the limit is no error: the launch goes ahead, and its watch then finds the game on
  // the first attempt because the table still lists it.
  EXPECT_EQ(launch_game_with_omp_launcher(args(), busy), found_text);
  EXPECT_GE(std::chrono::steady_clock::now() - start, busy.timing.previous_exit_limit);
  // Polled every 5 ms for 50 ms, then the watch's one look.
  EXPECT_GE(looks, 3);
  // Pauses of 5 ms fill 50 ms in about ten rounds, which with the closing look and the watch comes
  // to about 12. A busy machine sleeps longer and looks less often, hence the low lower bound.
  EXPECT_LE(looks, 13);
}

}  // namespace
}  // namespace orlek::game
