// The whitelist lock under overlapping commands. Each test runs many rounds in which several threads
// start at the same moment: one family of commands changes the whitelist while others add entries of
// their own. Every added entry must survive; without the lock some are lost to a writer that read the
// list before they were added.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <cstdlib>
#include <functional>
#include <thread>

#include "mod_test_support.hpp"
#include "mods/mod_status.hpp"
#include "mods/mod_uninstall.hpp"
#include "mods/whitelist_scan.hpp"

namespace orlek::mods {
namespace {

using namespace testing;

constexpr int rounds = 60;
constexpr int keeper_threads = 3;

// Runs every worker on a thread of its own for `rounds` rounds; all of them start each round together.
void run_overlapping(const std::vector<std::function<void(int round)>>& workers) {
  std::barrier round_start(static_cast<std::ptrdiff_t>(workers.size()));
  std::vector<std::jthread> threads;
  for (const auto& work : workers) {
    threads.emplace_back([&round_start, &work] {
      for (int round = 0; round < rounds; ++round) {
        round_start.arrive_and_wait();
        work(round);
      }
    });
  }
}

std::string keeper_id(int thread, int round) { return "keep-" + std::to_string(thread) + "-" + std::to_string(round); }

// Workers that each add one entry of their own per round, through the folder spelled as given.
std::vector<std::function<void(int)>> keepers(const std::vector<std::string>& spellings) {
  std::vector<std::function<void(int)>> workers;
  for (int thread = 0; thread < keeper_threads; ++thread) {
    workers.push_back([thread, spellings](int round) {
      const std::string& folder = spellings[static_cast<std::size_t>(thread) % spellings.size()];
      EXPECT_TRUE(upsert_whitelist_entry(folder, whitelist_entry(keeper_id(thread, round), "x.ini")).has_value());
    });
  }
  return workers;
}

// The mod ids in the whitelist that the keepers added, and whether any other id remains.
void expect_every_keeper_and_nothing_else(const fs::path& folder, const std::set<std::string>& others = {}) {
  auto entries = load_mod_whitelist(folder);
  ASSERT_TRUE(entries.has_value()) << entries.error();
  std::set<std::string> ids;
  for (const ModWhitelist& entry : *entries) ids.insert(entry.mod_id);
  std::set<std::string> expected = others;
  for (int thread = 0; thread < keeper_threads; ++thread) {
    for (int round = 0; round < rounds; ++round) expected.insert(keeper_id(thread, round));
  }
  EXPECT_EQ(ids, expected);
  EXPECT_EQ(entries->size(), ids.size()) << "one entry per mod";
}

TEST(WhitelistLock, OverlappingUpsertsThroughAnySpellingKeepEveryEntry) {
  TempFolder game;
  fs::create_directory(game / "sub");
  auto workers = keepers(
      {game.path().string(), game.path().string() + "/", game.path().string() + "/./", (game / "sub" / "..").string()});
  auto more = keepers({(game / "sub" / "..").string(), game.path().string() + "//"});
  for (auto& worker : more) {
    workers.push_back([worker](int round) { worker(round + rounds); });
  }
  run_overlapping(workers);

  auto entries = load_mod_whitelist(game.path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  EXPECT_EQ(entries->size(), std::size_t{2 * keeper_threads * rounds});
  EXPECT_EQ(folder_listing(game.path()), (std::vector<std::string>{"mod-whitelist.json", "sub"}));
}

TEST(WhitelistLock, UninstallsNeverDropAnEntryAddedMeanwhile) {
  TempFolder game;
  fs::create_directories(game / "mods");
  const std::string folder = game.path().string();
  auto workers = keepers({folder});
  // A mod with one file in mods/, whitelisted just before it is uninstalled.
  const auto install_victim = [&](const std::string& victim) {
    write_file(game / "mods" / (victim + ".asi"), "x");
    ModWhitelist entry = whitelist_entry(victim, victim + ".asi");
    entry.file_path = "mods/" + victim + ".asi";
    EXPECT_TRUE(upsert_whitelist_entry(folder, entry).has_value());
  };
  workers.push_back([&](int round) {
    install_victim("strict-" + std::to_string(round));
    auto removed = uninstall_mod(folder, "strict-" + std::to_string(round));
    EXPECT_TRUE(removed.has_value()) << removed.error();
  });
  workers.push_back([&](int round) {
    install_victim("forced-" + std::to_string(round));
    EXPECT_TRUE(force_uninstall_mod(folder, "forced-" + std::to_string(round)).success);
  });
  run_overlapping(workers);
  expect_every_keeper_and_nothing_else(game.path());
  EXPECT_TRUE(folder_listing(game / "mods").empty());
}

TEST(WhitelistLock, StatusUpdatesNeverDropAnEntryAddedMeanwhile) {
  TempFolder game;
  const std::string folder = game.path().string();
  ModWhitelist target = whitelist_entry("target", "target.ini");
  target.metadata = nlohmann::json::object();
  ASSERT_TRUE(upsert_whitelist_entry(folder, target).has_value());
  auto workers = keepers({folder});
  workers.push_back([&](int round) {
    EXPECT_TRUE(update_mod_status(folder, "target", "status " + std::to_string(round)).has_value());
  });
  run_overlapping(workers);
  expect_every_keeper_and_nothing_else(game.path(), {"target"});
  auto entries = load_mod_whitelist(game.path()).value();
  auto found = std::ranges::find(entries, std::string("target"), &ModWhitelist::mod_id);
  ASSERT_NE(found, entries.end());
  EXPECT_EQ(found->metadata["status"], "status " + std::to_string(rounds - 1));
}

TEST(WhitelistLock, SecurityScansNeverDropAnEntryAddedMeanwhile) {
  TempFolder game;
  const std::string folder = game.path().string();
  ServerCatalogCache no_catalog;
  auto workers = keepers({folder});
  workers.push_back([&](int round) {
    // Without a catalog the fallback rules drop this entry: its mod id holds "cheat".
    ASSERT_TRUE(upsert_whitelist_entry(folder, whitelist_entry("cheat-" + std::to_string(round), "x.ini")).has_value());
    auto report = remove_suspicious_whitelist_entries(game.path(), no_catalog);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_GE(report->removed_count, 1u);
  });
  run_overlapping(workers);
  expect_every_keeper_and_nothing_else(game.path());
}

// Two launcher processes installing mods into one game folder at once. The other process is this test
// program itself, running only the disabled case below, which does its part when these variables
// name its folder and the two pipe ends through which both start together.
constexpr const char* other_process_folder = "ORLEK_TEST_WHITELIST_OTHER_PROCESS_FOLDER";
constexpr const char* other_process_pipes = "ORLEK_TEST_WHITELIST_OTHER_PROCESS_PIPES";
constexpr int entries_per_process = 150;

void add_entries(const std::string& folder, const std::string& prefix) {
  for (int index = 0; index < entries_per_process; ++index) {
    auto added = upsert_whitelist_entry(folder, whitelist_entry(prefix + std::to_string(index), "x.ini"));
    ASSERT_TRUE(added.has_value()) << added.error();
  }
}

TEST(WhitelistLock, DISABLED_OtherProcessAddsItsEntries) {
  const char* folder = std::getenv(other_process_folder);
  const char* pipes = std::getenv(other_process_pipes);
  if (folder == nullptr || pipes == nullptr) GTEST_SKIP() << "run only by TwoProcessesAddingAtOnceLoseNoEntry";
  int ready = -1;
  int go = -1;
  ASSERT_EQ(std::sscanf(pipes, "%d,%d", &ready, &go), 2);
  ASSERT_EQ(::write(ready, "r", 1), 1);
  char start = 0;
  ASSERT_EQ(::read(go, &start, 1), 1);
  add_entries(folder, "other-");
}

TEST(WhitelistLock, TwoProcessesAddingAtOnceLoseNoEntry) {
  TempFolder game;
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  // This process's ends stay here; the other process inherits only its own.
  ::fcntl(ready[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(go[1], F_SETFD, FD_CLOEXEC);

  const std::string program = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> arguments = {program, "--gtest_filter=WhitelistLock.DISABLED_OtherProcessAddsItsEntries",
                                        "--gtest_also_run_disabled_tests"};
  std::vector<std::string> environment;
  for (char** variable = environ; *variable != nullptr; ++variable) environment.emplace_back(*variable);
  environment.push_back(std::string(other_process_folder) + "=" + game.path().string());
  environment.push_back(std::string(other_process_pipes) + "=" + std::to_string(ready[1]) + "," +
                        std::to_string(go[0]));
  auto pointers = [](std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (std::string& text : texts) list.push_back(text.data());
    list.push_back(nullptr);
    return list;
  };
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);
  pid_t other = 0;
  ASSERT_EQ(::posix_spawn(&other, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);
  ::close(ready[1]);
  ::close(go[0]);

  char started = 0;
  ASSERT_EQ(::read(ready[0], &started, 1), 1);
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  add_entries(game.path().string(), "this-");
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ::close(ready[0]);
  ::close(go[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the other process failed";

  auto entries = load_mod_whitelist(game.path());
  ASSERT_TRUE(entries.has_value()) << entries.error();
  std::set<std::string> ids;
  for (const ModWhitelist& entry : *entries) ids.insert(entry.mod_id);
  std::set<std::string> expected;
  for (int index = 0; index < entries_per_process; ++index) {
    expected.insert("this-" + std::to_string(index));
    expected.insert("other-" + std::to_string(index));
  }
  EXPECT_EQ(ids, expected);
  // The lock leaves nothing of its own in the game folder.
  EXPECT_EQ(folder_listing(game.path()), (std::vector<std::string>{"mod-whitelist.json"}));
}

}  // namespace
}  // namespace orlek::mods
