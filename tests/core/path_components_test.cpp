/*
 * Runs one table of paths through the splitter under three rules: the default, one that also
 * splits at backslashes, and one that keeps a leading dot.
 */
#include "core/path_components.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orlek::core {
namespace {

struct SplitCase {
  std::string path;
  ComponentRule rule;
  std::vector<std::string_view> parts;
};

TEST(PathComponents, EachRuleSplitsAsItsCallerReads) {
  const ComponentRule backslash_too{.separators = "/\\"};
  const ComponentRule leading_dot{.keep_leading_dot = true};
  // Empty and "." pieces are dropped while ".." stays unresolved. With leading_dot only a "." at
  // the very start survives, so "/./a" still gives just "a".
  const SplitCase cases[] = {
      {"", {}, {}},
      {"/", {}, {}},
      {"a//./b/", {}, {"a", "b"}},
      {"a/../b", {}, {"a", "..", "b"}},
      {"a\\b/c", {}, {"a\\b", "c"}},
      {"a\\b/c", backslash_too, {"a", "b", "c"}},
      {".\\a", backslash_too, {"a"}},
      {"./a/./b", {}, {"a", "b"}},
      {"./a/./b", leading_dot, {".", "a", "b"}},
      {".", leading_dot, {"."}},
      {"/./a", leading_dot, {"a"}},
      {"a/.", leading_dot, {"a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path_components(c.path, c.rule), c.parts);
  }
}

}  // namespace
}  // namespace orlek::core
