#include "core/tasks.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace orlek::core {
namespace {

TEST(WorkQueue, RunsWhatIsPostedInOrderAndWaitsForItsEnd) {
  WorkQueue queue(1, 2);
  std::mutex mutex;
  std::vector<int> ran;
  for (int i = 0; i < 20; ++i) {
    queue.post([&, i] {
      std::lock_guard lock(mutex);
      ran.push_back(i);
    });
  }
  queue.wait_until_idle();
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) expected.push_back(i);
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, expected);
}

// Work may own what it works on (a move-only staged file, say), and everything posted runs even when
// the queue goes first.
TEST(WorkQueue, EverythingPostedRunsBeforeTheQueueIsGone) {
  std::atomic<int> ran{0};
  {
    WorkQueue queue(3, 1);
    for (int i = 0; i < 30; ++i) {
      queue.post([&ran, owned = std::make_unique<int>(i)] { ran.fetch_add(*owned >= 0 ? 1 : 0); });
    }
  }
  EXPECT_EQ(ran.load(), 30);
}

}  // namespace
}  // namespace orlek::core
