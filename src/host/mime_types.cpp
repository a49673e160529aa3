/*
 * Finds a content type by cutting the path down to its last extension and searching a small fixed
 * table.
 */
#include "host/mime_types.hpp"

#include <array>
#include <utility>

#include "core/sha256.hpp"

namespace orlek::host {

std::string_view mime_type_for(std::string_view path) {
  // The size must equal the number of rows: a larger one would leave empty pairs at the end, and
  // "file." would match one.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 21> types{{
      {"html", "text/html"},  {"htm", "text/html"},         {"js", "text/javascript"},   {"mjs", "text/javascript"},
      {"css", "text/css"},    {"json", "application/json"}, {"map", "application/json"}, {"svg", "image/svg+xml"},
      {"png", "image/png"},   {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"},      {"gif", "image/gif"},
      {"webp", "image/webp"}, {"ico", "image/x-icon"},      {"woff", "font/woff"},       {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},    {"mp3", "audio/mpeg"},        {"ogg", "audio/ogg"},        {"mp4", "video/mp4"},
      {"txt", "text/plain"},
  }};
  // The directory goes first, so the dot in "v1.2/readme" is not taken for an extension.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A leading dot marks a hidden file, so ".html" has no extension.
  if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
  const auto extension = name.substr(dot + 1);
  for (const auto& [known, type] : types) {
    if (core::equals_ignoring_ascii_case(extension, known)) return type;
  }
  return "application/octet-stream";
}

}  // namespace orlek::host
