/*
 * Holds a UTF-8 check and a repair function to one table, so the two must agree on what is well
 * formed. Repair counts bytes, not sequences: the cut-short E2 82 becomes two marks.
 */
#include "core/utf8_text.hpp"

#include <gtest/gtest.h>

namespace orlek::core {
namespace {

TEST(Utf8Text, WellFormedTextStaysAndEveryBadByteBecomesOneReplacement) {
  struct Case {
    std::string bytes;
    bool valid;
    std::string replaced;
  };
  const std::string mark = "\xEF\xBF\xBD";
  // The \xFF literal is split because a hex escape would take the following b as another digit.
  const std::vector<Case> cases = {
      {"", true, ""},
      {"Chọn thư mục", true, "Chọn thư mục"},
      {"a\xFF"
       "b",
       false, "a" + mark + "b"},
      {"\xC0\xAF", false, mark + mark},                        // overlong
      {"\xED\xA0\x80", false, mark + mark + mark},             // surrogate
      {"\xF4\x90\x80\x80", false, mark + mark + mark + mark},  // above U+10FFFF
      {"\xE2\x82", false, mark + mark},                        // cut short
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(replace_invalid_utf8(c.bytes), c.replaced) << c.bytes;
  }
}

}  // namespace
}  // namespace orlek::core
