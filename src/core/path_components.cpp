#include "core/path_components.hpp"

namespace orlek::core {

std::vector<std::string_view> path_components(std::string_view path, ComponentRule rule) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t stop = path.find_first_of(rule.separators, start);
    if (stop == std::string_view::npos) stop = path.size();
    const std::string_view part = path.substr(start, stop - start);
    // A component at the very start leads a relative path: a rooted path's first component is empty.
    const bool leads = start == 0;
    if (!part.empty() && (part != "." || (rule.keep_leading_dot && leads))) parts.push_back(part);
    start = stop + 1;
  }
  return parts;
}

}  // namespace orlek::core
