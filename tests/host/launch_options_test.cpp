#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "host/application.hpp"

namespace orlek::host {
namespace {

// Automation is on only for the exact switch; anything else leaves the launcher as it always is.
TEST(LaunchOptions, AutomationOnlyWithItsExactSwitch) {
  struct Case {
    std::vector<std::string_view> arguments;
    bool automation;
  };
  const std::vector<Case> cases = {
      {{}, false},
      {{"--automation"}, true},
      {{"--other", "--automation"}, true},
      {{"--automation=1"}, false},
      {{"-automation"}, false},
      {{"automation"}, false},
      {{"--Automation"}, false},
  };
  for (const auto& [arguments, automation] : cases) {
    EXPECT_EQ(launch_options_from(arguments).automation, automation) << ::testing::PrintToString(arguments);
  }
}

}  // namespace
}  // namespace orlek::host
