/*
 * Holds the one output behind a mutex, with an atomic flag that lets disabled calls return without
 * locking.
 */
#include "core/log.hpp"

#include <atomic>
#include <mutex>

namespace orlek::core::log {
namespace {

std::mutex output_mutex;
Output current_output;
std::atomic<bool> attached{false};

}  // namespace

void set_output(Output output) {
  std::lock_guard lock(output_mutex);
  attached = static_cast<bool>(output);
  current_output = std::move(output);
}

bool enabled() { return attached.load(std::memory_order_relaxed); }

void write(Level level, std::string_view target, std::string_view message) {
  if (!enabled()) return;
  std::lock_guard lock(output_mutex);
  // Rechecked under the lock because set_output may clear it after the flag was read.
  if (current_output) current_output(level, target, message);
}

}  // namespace orlek::core::log
