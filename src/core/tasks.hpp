// The task runtime of the backend: plain threads with bounded concurrency.
//
// Each asynchronous command runs as its own task (a detached thread); the process ends with _exit
// after the window loop, so no task outlives the statics it uses. Inner concurrency uses a bounded
// worker group, a bounded channel, a work queue, std::counting_semaphore and std::stop_token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace orlek::core {

// Starts `work` on a new detached thread. Answers false when no thread could be started.
bool spawn_task(std::function<void()> work) noexcept;

// Runs work(0) … work(count - 1), starting them in index order with at most `limit` running at once:
// whenever one ends, the next index starts. Returns when all have ended. The work runs on up to
// `limit` threads; with a limit of 1 it runs on the calling thread.
void run_bounded(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work);

// The same, telling each call which worker runs it (0 … limit - 1; one worker runs one call at a
// time), for work that keeps state per worker, such as a read buffer, instead of per call.
void run_bounded_by_worker(std::size_t count, std::size_t limit,
                           const std::function<void(std::size_t index, std::size_t worker)>& work);

// Sleeps for `duration` or until a stop is requested; answers false when it was stopped.
bool sleep_for(std::chrono::nanoseconds duration, std::stop_token stop = {});

// A queue with a capacity: senders wait while it is full, receivers while it is empty. Closing wakes
// every waiter; what was sent before still arrives.
template <class T>
class BoundedChannel {
 public:
  explicit BoundedChannel(std::size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Answers false when the channel was closed (the value is dropped).
  bool send(T value) {
    std::unique_lock lock(mutex_);
    not_full_.wait(lock, [&] { return closed_ || queue_.size() < capacity_; });
    if (closed_) return false;
    queue_.push_back(std::move(value));
    not_empty_.notify_one();
    return true;
  }

  // The next value, or none once the channel is closed and drained.
  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    not_empty_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    not_full_.notify_one();
    return value;
  }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    not_full_.notify_all();
    not_empty_.notify_all();
  }

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::condition_variable not_full_;
  std::condition_variable not_empty_;
  std::deque<T> queue_;
  bool closed_ = false;
};

// Work handed off to run behind the thread that posts it: up to `threads` threads, started with the
// first post, run the posted work in the order posted. A post waits while `capacity` posted items
// still wait for a thread, so a queue that falls behind holds its posters back instead of piling up
// work. Destroying the queue waits for everything posted to end.
class WorkQueue {
 public:
  WorkQueue(std::size_t threads, std::size_t capacity)
      : threads_wanted_(threads == 0 ? 1 : threads), queue_(capacity) {}
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;

  // Work posted when no thread of the queue could be started runs on the caller's thread instead.
  void post(std::move_only_function<void()> work);
  // Waits until everything posted so far has ended.
  void wait_until_idle();

 private:
  void run();

  const std::size_t threads_wanted_;
  BoundedChannel<std::move_only_function<void()>> queue_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t unfinished_ = 0;
  // Declared last: joined, once the queue is closed, before anything they use goes.
  std::vector<std::jthread> threads_;
};

}  // namespace orlek::core
