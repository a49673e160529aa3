/*
 * Checks a relative path as plain text, component by component, before joining it to a folder.
 * Nothing touches the disk, so symbolic links are not resolved.
 */
#include "core/safe_path.hpp"

namespace orlek::core {

bool is_safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  if (path.find('\0') != std::string_view::npos) return false;
  if (path.front() == '/' || path.front() == '\\') return false;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    return false;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t stop = path.find_first_of("/\\", start);
    if (stop == std::string_view::npos) stop = path.size();
    // Compares whole components: "a/../b" is refused at its second piece, while "a..b" and "..."
    // pass.
    if (path.substr(start, stop - start) == "..") return false;
    start = stop + 1;
  }
  return true;
}

std::optional<std::filesystem::path> join_inside(const std::filesystem::path& folder, std::string_view relative) {
  if (!is_safe_relative_path(relative)) return std::nullopt;
  return folder / std::filesystem::path(relative);
}

}  // namespace orlek::core
