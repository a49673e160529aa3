/*
 * Checks that version texts are parsed strictly and ordered by semantic-version precedence. One
 * table sends pairs through order, which parses both sides and compares them; the other expects
 * the parser to refuse each text with a message that quotes it.
 */
#include "update/semantic_version.hpp"

#include <gtest/gtest.h>

namespace orlek::update {
namespace {

// Throws on a text that does not parse, so a typing error in the table fails the test instead of
// passing as some order.
std::strong_ordering order(std::string_view left, std::string_view right) {
  auto a = parse_semantic_version(left);
  auto b = parse_semantic_version(right);
  if (!a || !b) throw std::runtime_error("unreadable version in the table");
  return compare_precedence(*a, *b);
}

TEST(SemanticVersion, OrdersByPrecedence) {
  struct Case {
    const char* left;
    const char* right;
    std::strong_ordering expected;
  };
  // The last major number is 2^64 - 1, the largest that fits 64 unsigned bits; one more is refused
  // in the next test.
  const Case cases[] = {
      {"1.1.3", "1.1.2", std::strong_ordering::greater},
      {"1.2.0", "1.1.9", std::strong_ordering::greater},
      {"2.0.0", "1.99.99", std::strong_ordering::greater},
      {"1.1.10", "1.1.9", std::strong_ordering::greater},  // numbers, not text
      {"1.1.2", "1.1.2", std::strong_ordering::equal},
      {"v1.1.2", "1.1.2", std::strong_ordering::equal},
      {"1.1.2+build.7", "1.1.2", std::strong_ordering::equal},  // build metadata has no precedence
      {"1.1.1", "1.1.2", std::strong_ordering::less},
      {"1.1.3-beta", "1.1.2", std::strong_ordering::greater},
      {"1.1.2-rc.1", "1.1.2", std::strong_ordering::less},  // a pre-release is below its release
      {"1.0.0-alpha", "1.0.0-alpha.1", std::strong_ordering::less},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", std::strong_ordering::less},  // numeric below alphanumeric
      {"1.0.0-beta.2", "1.0.0-beta.11", std::strong_ordering::less},
      {"1.0.0-rc.1", "1.0.0-beta.11", std::strong_ordering::greater},
      {"18446744073709551615.0.0", "1.0.0", std::strong_ordering::greater},
  };
  for (const auto& c : cases) EXPECT_EQ(order(c.left, c.right), c.expected) << c.left << " vs " << c.right;
}

TEST(SemanticVersion, RefusesWhatIsNoVersion) {
  // Leading zeros are refused in the three numbers and in a numeric pre-release part, and one
  // leading v is allowed but not two.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b",
                           "1.2.3-a_b", "a.b.c", " 1.2.3", "1.2.3 ", "18446744073709551616.0.0", "-1.2.3", "vv1.2.3"}) {
    auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed) << '"' << text << '"';
    EXPECT_EQ(parsed.error(), "\"" + std::string(text) + "\" is not a semantic version");
  }
  // A lone 0, hyphens inside a part and leading zeros in build metadata are valid.
  EXPECT_TRUE(parse_semantic_version("1.2.3-0.a-b.7+001.x-y"));
}

}  // namespace
}  // namespace orlek::update
