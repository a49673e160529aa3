/*
 * Checks that a log line is built from mixed parts and sent to the installed output once, and that
 * with no output installed the parts are never turned into text.
 */
#include "core/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlek::core::log {
namespace {

// A part that counts how often it is turned into text.
struct CountedText {
  // Points at the test's own counter, since the CountedText itself is a temporary inside the call.
  int* conversions;
  operator std::string_view() const {
    ++*conversions;
    return "part";
  }
};

struct Line {
  Level level;
  std::string target;
  std::string text;
};

class LogLineTest : public ::testing::Test {
 protected:
  // Removes the output, whose lambda refers to locals of the finished test; the log-off test also
  // depends on none being set.
  void TearDown() override { set_output({}); }
};

TEST_F(LogLineTest, JoinsTextsAndNumbersIntoOneLine) {
  std::vector<Line> lines;
  set_output([&](Level level, std::string_view target, std::string_view text) {
    lines.push_back({level, std::string(target), std::string(text)});
  });
  int conversions = 0;
  line(Level::warn, target_query, "Lỗi: ", std::string("tệp"), " ", 3, "/", 7u, " ", CountedText{&conversions});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, Level::warn);
  EXPECT_EQ(lines[0].target, "orlek::query");
  EXPECT_EQ(lines[0].text, "Lỗi: tệp 3/7 part");
  EXPECT_EQ(conversions, 1);
}

TEST_F(LogLineTest, FormatsNothingWhileTheLogIsOff) {
  int conversions = 0;
  line(Level::error, target_main, "never ", CountedText{&conversions});
  EXPECT_EQ(conversions, 0);
}

}  // namespace
}  // namespace orlek::core::log
