// What the window does when the web view's page process ends abnormally (a crash, the memory limit):
// the page would stay frozen for good, so it is loaded again; but a page that brings its process down
// again within a minute would do so for ever, so after a second end within a minute of the last
// reload the window gives up and the user is told to restart the launcher instead.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace orlek::host {

enum class RecoveryStep { reload_page, give_up };

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration reload_interval = std::chrono::minutes(1);

  // `now` tells the time; tests give a clock of their own.
  explicit WebProcessRecovery(std::function<Clock::time_point()> now = &Clock::now);

  // The step for one abnormal end of the page's process. Once given up, it stays given up.
  [[nodiscard]] RecoveryStep on_process_ended();

 private:
  std::function<Clock::time_point()> now_;
  std::optional<Clock::time_point> last_reload_;
  bool given_up_ = false;
};

}  // namespace orlek::host
