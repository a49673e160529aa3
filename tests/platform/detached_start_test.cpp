/*
 * Starts real programs through start_detached_program and watches their /proc entries to learn
 * whether they still run or have been reaped. The call answers a pid or the system's error text,
 * and must return without waiting for the program to end.
 */
#include "platform/spawn.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace orlek::platform {
namespace {

namespace fs = std::filesystem;

// The ended child is reaped: its /proc entry goes away instead of staying as a zombie.
TEST(DetachedProgram, StartsWithoutWaitingAndReapsTheChild) {
  auto pid = start_detached_program("true", {"a b"});
  ASSERT_TRUE(pid) << pid.error();
  const fs::path entry = "/proc/" + std::to_string(*pid);
  // Reaping happens apart from the call, so the entry is polled every 5 ms; the deadline turns a
  // lasting zombie into a failure instead of a hang.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(entry) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fs::exists(entry));
}

TEST(DetachedProgram, DoesNotWaitForAProgramThatKeepsRunning) {
  const auto started = std::chrono::steady_clock::now();
  auto pid = start_detached_program("sleep", {"30"});
  ASSERT_TRUE(pid) << pid.error();
  // Five seconds is far below the sleeper's thirty, so a call that waited for the end would fail
  // here even on a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_TRUE(fs::exists("/proc/" + std::to_string(*pid)));
  ::kill(*pid, SIGKILL);
}

TEST(DetachedProgram, AProgramThatCannotStartAnswersTheSystemText) {
  EXPECT_EQ(start_detached_program("/nonexistent/file-manager", {"/"}).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(start_detached_program("no-such-file-manager-anywhere", {"/"}).error(),
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orlek::platform
