// The mod commands under a game folder whose lock another process holds and never lets go (as
// `flock GAME sleep 1000` does): each waits a bounded time and then answers its own failure text with
// the lock's reason, and work that needs no lock (walks, digests, deletions) is done without waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "files/folder_lock.hpp"
#include "files/unique_fd.hpp"
#include "mod_test_support.hpp"
#include "mods/local_scan.hpp"
#include "mods/mod_install.hpp"
#include "mods/mod_status.hpp"
#include "mods/mod_uninstall.hpp"
#include "mods/whitelist_scan.hpp"
#include "support/http_peer.hpp"

namespace orlek::mods {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Short enough to keep the tests quick. reason() spells the same figure out as 50 ms, so the two
// have to change together.
constexpr std::chrono::milliseconds short_wait = 50ms;

// An advisory lock on the folder through a descriptor of its own, as another process holds it.
class ForeignFlock {
 public:
  // flock locks belong to the open file description, so a second open of the folder conflicts with
  // the code under test even inside one process.
  explicit ForeignFlock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_TRUE(fd_);
  }
  // LOCK_NB makes a held lock an immediate false instead of a wait.
  bool try_take() { return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }
  void release() { ::flock(fd_.get(), LOCK_UN); }

 private:
  files::UniqueFd fd_;
};

// A game folder with two whitelisted mods, and a second holder that can take its lock. The fixture
// writes its files directly and takes no lock for it; tests call lock_from_elsewhere when their
// setup is done.
class LockedGameFolder : public ::testing::Test {
 protected:
  LockedGameFolder() {
    write_file(game / "mods/hud.ini", "hud");
    ModWhitelist hud = whitelist_entry("hud", "hud.ini");
    // The file lies in the mods folder, so the path is set apart from the bare name given to
    // whitelist_entry.
    hud.file_path = "mods/hud.ini";
    // Only hud has its file on disk; the entry for spy names a file that is not written.
    write_file(whitelist_file_path(game.path()), mod_whitelist_text({hud, whitelist_entry("spy", "plugin.asi")}));
  }

  void lock_from_elsewhere() { ASSERT_TRUE(foreign.try_take()); }
  // The part of the failure text that comes from the lock itself; commands put their own words in
  // front.
  [[nodiscard]] std::string reason() const {
    return "the folder " + files::folder_lock_key(game.path()) +
           " stays locked by another command or launcher (waited 50 ms)";
  }
  [[nodiscard]] std::string whitelist_text() const { return read_file(whitelist_file_path(game.path())); }
  // One mod with one file, alone in the whitelist.
  ModWhitelist install_only_spy() {
    // Writes the whitelist anew, so the entries from the constructor are gone. The entry is
    // returned for comparison with what a test finds later.
    write_file(game / "mods/spy.asi", "spy");
    ModWhitelist spy = whitelist_entry("spy", "spy.asi");
    spy.file_path = "mods/spy.asi";
    write_file(whitelist_file_path(game.path()), mod_whitelist_text({spy}));
    return spy;
  }
  // A content server that has no catalog: the local scan goes on without auto-detection.
  [[nodiscard]] core::Settings settings_without_catalog() const {
    core::Settings settings;
    settings.content_server_url = content_server.url("");
    return settings;
  }

  test::HttpPeer content_server;
  TempFolder game;
  // Declared after game because it opens that folder. It is also destroyed first, so the
  // descriptor is closed before the folder goes away.
  ForeignFlock foreign{game.path()};
};

// Runs the commands that write the whitelist while the lock is held. They must wait at least the
// given time, fail with their own words plus the reason, and leave the file as it was.
TEST_F(LockedGameFolder, EveryWhitelistWriterAnswersItsOwnTextWithTheReason) {
  lock_from_elsewhere();
  // Kept from before the first command, so a change made by any row shows up.
  const std::string before = whitelist_text();
  ServerCatalogCache no_catalog;
  const std::string folder = game.path().string();
  struct Case {
    const char* command;
    // Stored as a function so that the command runs inside the timed part of the loop.
    std::function<std::optional<std::string>()> run;  // the failure text, none on success
    std::string expected;
  };
  // Generic because the commands return different result types. Success becomes an empty optional,
  // which cannot equal the expected text, so it fails the comparison.
  auto failure_of = [](const auto& answer) -> std::optional<std::string> {
    if (answer) return std::nullopt;
    return answer.error();
  };
  // The words in front of the reason are not the same for all: update_mod_status and
  // scan_local_mods have their own, and the other four rows share one text.
  const Case cases[] = {
      {"upsert (download, server install)",
       [&] { return failure_of(upsert_whitelist_entry(folder, whitelist_entry("new", "new.ini"), short_wait)); },
       "Không thể ghi mod whitelist: " + reason()},
      {"install_mod_from_server",
       [&] {
         return failure_of(install_mod_from_server(folder, "new", "http://127.0.0.1/x",
                                                   std::string(install_placeholder_hash), core::SystemClock(),
                                                   short_wait));
       },
       "Không thể ghi mod whitelist: " + reason()},
      {"update_mod_status", [&] { return failure_of(update_mod_status(folder, "hud", "disabled", short_wait)); },
       "Không thể ghi whitelist: " + reason()},
      {"uninstall_mod", [&] { return failure_of(uninstall_mod(folder, "spy", short_wait)); },
       "Không thể ghi mod whitelist: " + reason()},
      {"scan_and_clean_whitelist",
       [&] { return failure_of(remove_suspicious_whitelist_entries(game.path(), no_catalog, short_wait)); },
       "Không thể ghi mod whitelist: " + reason()},
      {"scan_local_mods",
       [&] {
         return failure_of(build_local_mod_inventory(folder, settings_without_catalog(), core::HttpClient::create(),
                                                     no_catalog, {}, core::SystemClock(), short_wait));
       },
       "Không thể lưu whitelist: " + reason()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(c.run(), c.expected);
    // A lower bound alone: it proves that the command waited for the lock instead of giving up at
    // once, without failing on a slow machine.
    EXPECT_GE(std::chrono::steady_clock::now() - started, short_wait);
    EXPECT_EQ(whitelist_text(), before);
  }
}

// A lock that stays held does not fail a forced uninstall: the result is a success and the missed
// whitelist change is only logged.
TEST_F(LockedGameFolder, ForceUninstallDeletesTheFilesAndLeavesTheWhitelistWithAWarning) {
  ModWhitelist spy = install_only_spy();
  lock_from_elsewhere();
  LogCapture log;
  ModUninstallResult result = force_uninstall_mod(game.path().string(), "spy", short_wait);
  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.message, "Đã xóa 1 file mod thành công");
  EXPECT_FALSE(fs::exists(game / "mods/spy.asi"));
  // The entry for spy is still listed although its file has been deleted.
  EXPECT_EQ(whitelist_text(), mod_whitelist_text({spy}));
  EXPECT_THAT(log.messages(), ::testing::Contains("Failed to update whitelist after force uninstall: " + reason()));
}

// The plain uninstall reports the lock as a failure, yet the file is already gone by then, so a
// caller must not take the error to mean that nothing was changed.
TEST_F(LockedGameFolder, UninstallDeletesTheFilesBeforeItWaitsForTheLock) {
  install_only_spy();
  lock_from_elsewhere();
  auto result = uninstall_mod(game.path().string(), "spy", short_wait);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Không thể ghi mod whitelist: " + reason());
  EXPECT_FALSE(fs::exists(game / "mods/spy.asi"));
}

// With nothing to remove there is nothing to write. Had the scan asked for the lock, it would have
// failed with the lock's reason, since the lock is held throughout.
TEST_F(LockedGameFolder, AWhitelistScanThatRemovesNothingTakesNoLock) {
  ModWhitelist kept = whitelist_entry("hud", "settings.ini");
  write_file(whitelist_file_path(game.path()), mod_whitelist_text({kept}));
  lock_from_elsewhere();
  ServerCatalogCache no_catalog;
  auto report = remove_suspicious_whitelist_entries(game.path(), no_catalog, short_wait);
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->removed_count, 0u);
}

// The kernel's notice that the big file was opened marks the moment of hashing, and a second
// thread then tries the lock.
TEST_F(LockedGameFolder, ALocalScanLeavesTheLockFreeWhileItHashes) {
  // A whitelisted file large enough that its digest takes a while; the moment the scan opens it to
  // hash it, another process must be able to take the folder's lock.
  const std::string big(32 * 1024 * 1024, 'b');
  write_file(game / "mods/big.ini", big);
  ModWhitelist entry = whitelist_entry("big", "big.ini", big.size());
  entry.file_path = "mods/big.ini";
  write_file(whitelist_file_path(game.path()), mod_whitelist_text({entry}));

  files::UniqueFd watch(::inotify_init1(IN_CLOEXEC));
  ASSERT_TRUE(watch);
  // Added after the file was written, so that write is not reported, and before the scan starts,
  // so its open cannot be missed: the event waits in the queue until it is read.
  ASSERT_GE(::inotify_add_watch(watch.get(), (game / "mods/big.ini").c_str(), IN_OPEN), 0);
  // Written by the probe thread and read by the test. It stays false if the file is never opened.
  std::atomic<bool> lock_was_free = false;
  // A jthread joins when it is destroyed, so an early return from a failed ASSERT below does not
  // leave it running with references to dead locals.
  std::jthread probe([&] {
    pollfd opened{.fd = watch.get(), .events = POLLIN, .revents = 0};
    // Gives up after ten seconds, so a scan that never opens the file ends in a failed check and
    // not in a hang.
    if (::poll(&opened, 1, 10'000) != 1) return;
    lock_was_free = foreign.try_take();
    // Let go at once, because the scan may need the lock itself later on.
    foreign.release();
  });

  ServerCatalogCache no_catalog;
  auto inventory = build_local_mod_inventory(game.path().string(), settings_without_catalog(),
                                             core::HttpClient::create(), no_catalog);
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  // The probe may still be between the event and its attempt on the lock, so its result is read
  // after the join.
  probe.join();
  EXPECT_TRUE(lock_was_free);
}

}  // namespace
}  // namespace orlek::mods
