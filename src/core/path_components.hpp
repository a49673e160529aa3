// The components of a path text, split by the rule of the text's producer: which characters separate
// components, and whether a "." that leads a relative path counts. Empty components and "." anywhere
// else count for nothing; ".." is a component like any other, for the caller to judge.
#pragma once

#include <string_view>
#include <vector>

namespace orlek::core {

struct ComponentRule {
  // Every character here separates components ("/", or "/\\" for paths that may come from Windows).
  std::string_view separators = "/";
  // Keep a "." that stands first in a relative path ("./a" is ".", "a"), for callers that tell "."
  // from "" (a path naming the current folder).
  bool keep_leading_dot = false;
};

// The components in order; the views refer to `path`.
std::vector<std::string_view> path_components(std::string_view path, ComponentRule rule = {});

}  // namespace orlek::core
