/*
 * Splits a path text into components and answers with its last name, or with the path put together
 * again without it. Both functions work on the text alone and never ask the disk, so ".." is not
 * resolved.
 */
#include "mods/path_names.hpp"

#include "core/path_components.hpp"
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
  return {.rooted = !path.empty() && path.front() == '/',
          .parts = core::path_components(path, {.keep_leading_dot = true})};
}

}  // namespace

std::optional<std::string> last_name_component(std::string_view path) {
  // Only this function looks at the encoding; parent_folder does not check it.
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
  // The root is not among the parts and has to be put back first: "/mods/abc.asi" gives "/mods",
  // "mods//abc.asi" gives "mods".
  std::string out = components.rooted ? "/" : "";
  for (std::size_t index = 0; index < components.parts.size(); ++index) {
    if (index > 0) out += '/';
    out += components.parts[index];
  }
  return out;
}

}  // namespace orlek::mods
