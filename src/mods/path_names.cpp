#include "mods/path_names.hpp"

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
  if (!is_valid_utf8(path)) return std::nullopt;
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

bool is_valid_utf8(std::string_view bytes) {
  auto at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
  std::size_t index = 0;
  while (index < bytes.size()) {
    unsigned char lead = at(index);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || index + length > bytes.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((at(index + k) & 0xC0) != 0x80) return false;
    }
    if (length >= 3) {
      unsigned char second = at(index + 1);
      // Overlong forms, UTF-16 surrogates and code points past U+10FFFF.
      if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
          (lead == 0xF4 && second >= 0x90)) {
        return false;
      }
    }
    index += length;
  }
  return true;
}

}  // namespace orlek::mods
