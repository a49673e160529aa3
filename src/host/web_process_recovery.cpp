/*
 * Allows a reload unless the last one was under a minute ago.
 */
#include "host/web_process_recovery.hpp"

#include <utility>

namespace orlek::host {

WebProcessRecovery::WebProcessRecovery(std::function<Clock::time_point()> now) : now_(std::move(now)) {}

RecoveryStep WebProcessRecovery::on_process_ended() {
  if (given_up_) return RecoveryStep::give_up;
  const auto now = now_();
  // Ends at 0 and 59 seconds give up; at 0 and 60 both reload.
  if (last_reload_ && now - *last_reload_ < reload_interval) {
    given_up_ = true;
    return RecoveryStep::give_up;
  }
  last_reload_ = now;
  return RecoveryStep::reload_page;
}

}  // namespace orlek::host
