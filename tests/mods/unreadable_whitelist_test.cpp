// A FIFO planted under the whitelist's name is an unreadable whitelist for every mod command, answered
// at once: a read that waited for a writer would hang the command, and with it every other command of
// the folder that waits for the whitelist's lock.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "mod_test_support.hpp"
#include "mods/local_scan.hpp"
#include "mods/mod_status.hpp"
#include "mods/mod_uninstall.hpp"
#include "mods/mod_verification.hpp"
#include "support/http_peer.hpp"

namespace orlek::mods {
namespace {

using namespace testing;

constexpr const char* fifo_read_error = "Không thể đọc mod whitelist: Invalid argument (os error 22)";

// The command's failure text, or "answered".
template <class T>
std::string outcome(const std::expected<T, std::string>& answer) {
  return answer ? "answered" : answer.error();
}

class FifoWhitelist : public ::testing::Test {
 protected:
  FifoWhitelist() {
    fs::create_directories(game / "mods");
    EXPECT_EQ(::mkfifo(whitelist_file_path(game).c_str(), 0644), 0);
  }

  TempFolder scratch;
  fs::path game = scratch / "game";
};

TEST_F(FifoWhitelist, EveryCommandAnswersTheReadErrorAtOnce) {
  const std::string path = game.string();
  const std::pair<const char*, std::function<std::string()>> commands[] = {
      {"load", [&] { return outcome(load_mod_whitelist(game)); }},
      {"upsert", [&] { return outcome(upsert_whitelist_entry(game, whitelist_entry("hud", "mods/hud.asi"))); }},
      {"verify", [&] { return outcome(verify_mod_integrity(path)); }},
      {"uninstall", [&] { return outcome(uninstall_mod(path, "hud")); }},
      {"status", [&] { return outcome(update_mod_status(path, "hud", "active")); }},
  };
  for (const auto& [name, run] : commands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(run(), fifo_read_error);
    EXPECT_TRUE(fs::is_fifo(whitelist_file_path(game)));
  }
}

// The forced uninstall falls back to the names in `mods`, as for any whitelist it cannot read.
TEST_F(FifoWhitelist, TheForcedUninstallDeletesByName) {
  write_file(game / "mods/hud.asi", "x");
  ModUninstallResult result = force_uninstall_mod(game.string(), "hud");
  EXPECT_EQ(result.message, "Đã xóa 1 file mod thành công");
  EXPECT_FALSE(fs::exists(game / "mods/hud.asi"));
  EXPECT_TRUE(fs::is_fifo(whitelist_file_path(game)));
}

// The scan logs its failed clean-up, goes on with an empty list and writes the file in the FIFO's place.
TEST_F(FifoWhitelist, TheScanReplacesItWithTheListItFound) {
  core::Settings settings;
  settings.content_server_url = "http://127.0.0.1:" + std::to_string(orlek::test::HttpPeer::refused_port());
  ServerCatalogCache cache;
  LogCapture log;
  auto inventory = build_local_mod_inventory(game.string(), settings, core::HttpClient::create(), cache,
                                             {.connect_timeout = std::chrono::milliseconds(2'000)});
  ASSERT_TRUE(inventory.has_value()) << inventory.error();
  auto messages = log.messages();
  EXPECT_NE(std::ranges::find(messages, std::string("Failed to cleanup mod whitelist: ") + fifo_read_error),
            messages.end());
  EXPECT_EQ(read_file(whitelist_file_path(game)), "[]");
}

}  // namespace
}  // namespace orlek::mods
