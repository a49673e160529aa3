// Whether one path lies inside a folder, by their components as written: no link is resolved and no
// file system is asked, so callers compare paths they have already made canonical.
#pragma once

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace orlek::core {

// True when `inner` is the folder `outer` itself or lies below it, component by component ("/a/b" is
// within "/a" and "/a/", never within "/a/bc"). A trailing separator of `outer` counts for nothing.
inline bool is_within(const std::filesystem::path& outer, const std::filesystem::path& inner) {
  auto [outer_end, inner_end] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return outer_end == outer.end() || (std::next(outer_end) == outer.end() && outer_end->empty());
}

}  // namespace orlek::core
