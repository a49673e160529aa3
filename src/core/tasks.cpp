/*
 * Runs work on plain threads, either as a bounded group that is joined before the call returns or
 * through a queue that outlives the call. WorkQueue pairs a channel, which hands items to its
 * threads, with a count of unfinished items under mutex_, which lets waiters see when it is idle.
 */
#include "core/tasks.hpp"

#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace orlek::core {

bool spawn_task(std::function<void()> work) noexcept {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void run_bounded(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work) {
  run_bounded_by_worker(count, limit, [&](std::size_t index, std::size_t) { work(index); });
}

void run_bounded_by_worker(std::size_t count, std::size_t limit,
                           const std::function<void(std::size_t index, std::size_t worker)>& work) {
  if (count == 0) return;
  // A limit of 0 is treated as 1.
  if (limit <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i, 0);
    return;
  }
  std::atomic<std::size_t> next{0};
  auto worker = [&](std::size_t number) {
    // fetch_add hands each index to exactly one worker. With count 5 and limit 3, indices 0 to 4
    // are shared by three workers, and each stops on drawing 5 or more.
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) work(i, number);
  };
  std::vector<std::jthread> workers;
  std::size_t threads = std::min(limit, count);
  workers.reserve(threads - 1);
  // Starts at 1 because the calling thread is worker 0. The jthreads join when `workers` is
  // destroyed, before `next` and `worker`, which they use.
  for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(worker, t);
  worker(0);
}

bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop) {
  if (!stop.stop_possible()) {
    std::this_thread::sleep_for(duration);
    return true;
  }
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  // The predicate stays false, so a spurious wake does not shorten the sleep.
  wake.wait_for(lock, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

WorkQueue::~WorkQueue() {
  // Closing must come first: a thread waiting in receive() would otherwise never return, and the
  // join would hang.
  queue_.close();
  threads_.clear();
}

void WorkQueue::post(std::move_only_function<void()> work) {
  bool queued = false;
  {
    std::lock_guard lock(mutex_);
    try {
      while (threads_.size() < threads_wanted_) threads_.emplace_back([this] { run(); });
    } catch (const std::system_error&) {
      // The threads already started run the queue; with none, the caller runs its own work.
    }
    queued = !threads_.empty();
    // Counted before sending, so wait_until_idle() cannot see zero while this item is on its way.
    if (queued) ++unfinished_;
  }
  if (!queued) {
    work();
    return;
  }
  // Sent without holding mutex_: a full queue blocks here, and the threads need that mutex to
  // finish an item and take the next.
  queue_.send(std::move(work));
}

void WorkQueue::wait_until_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return unfinished_ == 0; });
}

void WorkQueue::run() {
  while (auto work = queue_.receive()) {
    (*work)();
    std::lock_guard lock(mutex_);
    if (--unfinished_ == 0) idle_.notify_all();
  }
}

}  // namespace orlek::core
