// A job of many transfers: it runs them with a limit on how many are in flight at once, counts their
// progress (items done, bytes done, the item started most recently) and hands a reading of the
// counters to a reporter at a fixed cadence. The whole job may be bounded by a time limit, after which
// it is abandoned where it stands: its stop token is triggered and the work still in flight ends on its
// own thread, which is why the counters live in a shared JobProgress.
//
// The reporter is the caller's thread, waiting on a condition variable for the work's end, the next
// report or the time limit, whichever comes first: the job answers as soon as its last item has ended,
// and no report follows its answer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace orlek::core {

// One reading of a job's counters.
struct JobReading {
  std::uint64_t items_done = 0;
  std::uint64_t total_items = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t total_bytes = 0;
  std::string current_item{};
};

// The counters of a job, shared by its work and its reporter; any thread may update them.
class JobProgress {
 public:
  JobProgress(std::uint64_t total_items, std::uint64_t total_bytes)
      : total_items_(total_items), total_bytes_(total_bytes) {}

  // The item started most recently; empty before the first one starts.
  void set_current_item(std::string item);
  void add_bytes(std::uint64_t bytes) { bytes_done_.fetch_add(bytes); }
  void item_done() { items_done_.fetch_add(1); }
  [[nodiscard]] JobReading reading() const;

  // Triggered when the time limit abandons the job; work in flight stops its transfers with it.
  [[nodiscard]] std::stop_token stop_token() const { return abandon_.get_token(); }
  [[nodiscard]] bool abandoned() const { return abandon_.stop_requested(); }
  void abandon() { abandon_.request_stop(); }

 private:
  const std::uint64_t total_items_;
  const std::uint64_t total_bytes_;
  std::atomic<std::uint64_t> items_done_{0};
  std::atomic<std::uint64_t> bytes_done_{0};
  mutable std::mutex current_item_mutex_;
  std::string current_item_;
  std::stop_source abandon_;
};

// When the reporter reads the counters. It first looks `interval` after the start and, once it has
// reported, rests for `rest` and then looks every `poll` until `interval` has passed since its last
// report: a report at 1 s, then one every 1.1 s with the defaults.
struct ReportCadence {
  std::chrono::milliseconds interval{1'000};
  std::chrono::milliseconds poll{200};
  std::chrono::milliseconds rest{100};
};

struct TransferJobSettings {
  // Items in flight at once.
  std::size_t concurrency = 3;
  std::chrono::milliseconds time_limit = std::chrono::milliseconds::max();
  ReportCadence cadence{};
};

enum class JobEnd {
  completed,    // every item ended (successfully or not)
  timed_out,    // the time limit abandoned the job
  not_started,  // no thread could be started for the work
};

// Runs work(0) … work(count - 1) in index order, at most `settings.concurrency` at once, on a task of
// its own, and calls `report` with a reading at the cadence until the work has ended or the time limit
// expired. No report is made after this returns. `work` may outlive the call when the time limit
// abandons the job, so it owns (or shares) everything it uses.
JobEnd run_transfer_job(const std::shared_ptr<JobProgress>& progress, std::size_t count,
                        std::function<void(std::size_t index)> work, const TransferJobSettings& settings,
                        const std::function<void(const JobReading&)>& report);

}  // namespace orlek::core
