/*
 * Checks two decisions of the host as tables of cases: what to do with a navigation request, and
 * what to do when the web process ends. The navigation verdict is compared for one request at a
 * time and carries nothing over between rows. The recovery decision depends on earlier ends, so
 * each of its rows gets a fresh object and plays its ends in order against a clock set by hand,
 * without real waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host/navigation_policy.hpp"
#include "host/web_process_recovery.hpp"

namespace orlek::host {
namespace {

TEST(NavigationPolicy, OwnPagesLoadAndOnlyTheUsersOwnLinksReachTheSystemBrowser) {
  using enum NavigationVerdict;
  struct Case {
    const char* what;
    NavigationRequest request;
    NavigationVerdict verdict;
  };
  const char* own = "orlek://localhost/index.html";
  const char* web = "https://discord.gg/orlek";
  // Going by the rows, the flags after the address mean own page, new window, link click and user
  // gesture. The gesture alone is not enough: a form sent by the user is ignored, and so is a
  // clicked file address or one with a line break, even if it starts with https.
  for (const Case& c : {
           Case{"the page itself", {own, true, false, false, false}, load_in_window},
           Case{"a link to the page", {own, true, false, true, true}, load_in_window},
           Case{"the page in a new window", {own, true, true, false, true}, ignore},
           Case{"a clicked link", {web, false, false, true, true}, open_in_system_browser},
           Case{"a clicked link to a new window", {web, false, true, true, true}, open_in_system_browser},
           Case{"a new window the user asked for", {web, false, true, false, true}, open_in_system_browser},
           Case{"a link that a script clicked", {web, false, false, true, false}, ignore},
           Case{"a new window that a script opened", {web, false, true, false, false}, ignore},
           Case{"a script that moves the window", {web, false, false, false, false}, ignore},
           Case{"a form sent by the user", {web, false, false, false, true}, ignore},
           Case{"a clicked link to a file", {"file:///etc/passwd", false, false, true, true}, ignore},
           Case{"a clicked link with a line break", {"https://a\nfile:///etc/passwd", false, true, true, true}, ignore},
           Case{"a request without an address", {"", false, true, true, true}, ignore},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decide_navigation(c.request), c.verdict);
  }
}

// A clock the test moves by hand.
struct TestClock {
  WebProcessRecovery::Clock::time_point now{};
  // The returned function reads this object through `this`, so the clock must stay in place while
  // a recovery uses it.
  std::function<WebProcessRecovery::Clock::time_point()> reader() {
    return [this] { return now; };
  }
};

TEST(WebProcessRecovery, ReloadsAtMostOncePerMinuteAndThenGivesUpForGood) {
  using namespace std::chrono_literals;
  using enum RecoveryStep;
  struct Case {
    const char* what;
    std::vector<std::chrono::seconds> ends;  // each end's time after the start
    std::vector<RecoveryStep> steps;
  };
  // The limit of one minute is inclusive: after a reload at 10s, an end at 69s is 59s later and
  // gives up, while 70s is exactly 60s later and reloads. In the fifth row 100s is only 40s after
  // the reload at 60s, so it gives up, although it is 100s after the first.
  for (const Case& c : {
           Case{"one end", {10s}, {reload_page}},
           Case{"a second end within the minute", {10s, 69s}, {reload_page, give_up}},
           Case{"a second end a minute later", {10s, 70s}, {reload_page, reload_page}},
           Case{"ends minutes apart", {0s, 120s, 240s, 360s}, {reload_page, reload_page, reload_page, reload_page}},
           Case{"the minute counts from the last reload", {0s, 60s, 100s}, {reload_page, reload_page, give_up}},
           Case{"given up stays given up", {0s, 1s, 600s}, {reload_page, give_up, give_up}},
       }) {
    SCOPED_TRACE(c.what);
    TestClock clock;
    WebProcessRecovery recovery(clock.reader());
    std::vector<RecoveryStep> steps;
    for (const auto end : c.ends) {
      // Ends are offsets from the start, not from the previous end, so the clock is set and not
      // advanced.
      clock.now = WebProcessRecovery::Clock::time_point{} + end;
      steps.push_back(recovery.on_process_ended());
    }
    EXPECT_EQ(steps, c.steps);
  }
}

}  // namespace
}  // namespace orlek::host
