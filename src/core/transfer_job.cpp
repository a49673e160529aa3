/*
 * Runs indexed work on a separate task while the calling thread sleeps, reports and watches the
 * deadline. The two sides meet in WorkEnd, whose mutex guards done, and in JobProgress, whose
 * counters the reports read. Both are held by shared_ptr because a timed-out call returns while
 * the task may still be running.
 */
#include "core/transfer_job.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "core/tasks.hpp"

namespace orlek::core {
namespace {

using Clock = std::chrono::steady_clock;

// A limit this long is no limit; it keeps the deadline's arithmetic inside the clock's range.
constexpr auto no_time_limit = std::chrono::hours(24 * 365 * 100);

// When the work's task has ended.
struct WorkEnd {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
};

// The first look at the counters, at `polling_from` and every `poll` after it, that comes at least
// `interval` after the last report.
Clock::time_point next_report(Clock::time_point last, Clock::time_point polling_from, const ReportCadence& cadence) {
  const Clock::time_point target = last + cadence.interval;
  if (polling_from >= target) return polling_from;
  // A poll of zero would divide by zero below.
  if (cadence.poll <= Clock::duration::zero()) return target;
  const Clock::duration poll = cadence.poll;
  // Rounds up to whole polls: a last report at 1,000 ms, looks from 1,100 and a target of 2,000
  // give 5 polls of 200, so 2,100.
  const auto polls = (target - polling_from + poll - Clock::duration(1)) / poll;
  return polling_from + polls * poll;
}

}  // namespace

void JobProgress::set_current_item(std::string item) {
  std::lock_guard lock(current_item_mutex_);
  current_item_ = std::move(item);
}

JobReading JobProgress::reading() const {
  // Each counter is loaded by itself, so the values may come from slightly different moments.
  JobReading reading{.items_done = items_done_.load(),
                     .total_items = total_items_,
                     .bytes_done = bytes_done_.load(),
                     .total_bytes = total_bytes_};
  std::lock_guard lock(current_item_mutex_);
  reading.current_item = current_item_;
  return reading;
}

JobEnd run_transfer_job(const std::shared_ptr<JobProgress>& progress, std::size_t count,
                        std::function<void(std::size_t index)> work, const TransferJobSettings& settings,
                        const std::function<void(const JobReading&)>& report) {
  auto end = std::make_shared<WorkEnd>();
  const bool started = spawn_task([progress, end, count, concurrency = settings.concurrency, work = std::move(work)] {
    run_bounded(count, concurrency, [&](std::size_t index) {
      // After abandonment the remaining indices are passed over without work, so the task can run
      // out.
      if (!progress->abandoned()) work(index);
    });
    std::lock_guard lock(end->mutex);
    end->done = true;
    end->ended.notify_all();
  });
  if (!started) return JobEnd::not_started;

  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline =
      start + std::min(settings.time_limit, std::chrono::duration_cast<std::chrono::milliseconds>(no_time_limit));
  Clock::time_point last_report = start;
  Clock::time_point polling_from = start;
  std::unique_lock lock(end->mutex);
  while (true) {
    const Clock::time_point wake = std::min(next_report(last_report, polling_from, settings.cadence), deadline);
    if (end->ended.wait_until(lock, wake, [&] { return end->done; })) return JobEnd::completed;
    // A false wait means either a report is due or the deadline has come; work already done counts
    // as completed even past the deadline.
    if (Clock::now() >= deadline) {
      progress->abandon();
      return JobEnd::timed_out;
    }
    // Unlocked so that a slow report cannot hold up the task's end; the next wait tests done
    // before sleeping.
    lock.unlock();
    report(progress->reading());
    lock.lock();
    last_report = Clock::now();
    polling_from = last_report + settings.cadence.rest;
  }
}

}  // namespace orlek::core
