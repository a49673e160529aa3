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
  std::atomic<int> sum{0};
  {
    WorkQueue queue(3, 1);
    for (int i = 1; i <= 30; ++i) {
      queue.post([&sum, owned = std::make_unique<int>(i)] { sum.fetch_add(*owned); });
    }
  }
  EXPECT_EQ(sum.load(), 30 * 31 / 2);
}

}  // namespace
}  // namespace orlek::core
