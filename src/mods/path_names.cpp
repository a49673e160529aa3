#include "mods/path_names.hpp"

#include "core/utf8_text.hpp"

#include <vector>

namespace orlek::mods {
namespace {

struct Components {
  bool rooted = false;
  // Every component that counts, "." only where it leads a relative path.
  std::vector<std::string_view> parts;
};

Components split_components(std::string_view path) {
  Components out;
  out.rooted = !path.empty() && path.front() == '/';
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t stop = path.find('/', start);
    if (stop == std::string_view::npos) stop = path.size();
    std::string_view part = path.substr(start, stop - start);
    bool leads_relative_path = !out.rooted && start == 0;
    if (!part.empty() && (part != "." || leads_relative_path)) out.parts.push_back(part);
    start = stop + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string> last_name_component(std::string_view path) {
  if (!core::is_valid_utf8(path)) return std::nullopt;
  Components components = split_components(path);
  if (components.parts.empty()) return std::nullopt;
  std::string_view last = components.parts.back();
  if (last == "." || last == "..") return std::nullopt;
  return std::string(last);
}

std::optional<std::string> parent_folder(std::string_view path) {
  Components components = split_components(path);
  if (components.parts.empty()) return std::nullopt;
  components.parts.pop_back();
  std::string out = components.rooted ? "/" : "";
  for (std::size_t index = 0; index < components.parts.size(); ++index) {
    if (index > 0) out += '/';
    out += components.parts[index];
  }
  return out;
}


}  // namespace orlek::mods
