#include "host/file_scope.hpp"

#include "core/safe_path.hpp"

namespace orlek::host {
namespace {

std::string forbidden(std::string_view path) { return "forbidden path: " + std::string(path); }

}  // namespace

FileScope::FileScope(std::filesystem::path config_folder) : config_folder_(config_folder.lexically_normal()) {}

std::expected<std::filesystem::path, std::string> FileScope::anywhere(std::string_view path) const {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(forbidden(path));
  std::filesystem::path resolved(path);
  if (!resolved.is_absolute()) return std::unexpected("path must be absolute: " + std::string(path));
  return resolved;
}

std::expected<std::string, std::string> FileScope::config_file(std::string_view path) const {
  auto absolute = anywhere(path);
  if (!absolute) return std::unexpected(std::move(absolute.error()));
  // Taken apart as written: a ".." component is refused rather than resolved, so that no spelling of a
  // path reaches outside the folder.
  const auto text = absolute->lexically_relative(config_folder_).generic_string();
  if (text.empty() || text == "." || !core::is_safe_relative_path(text)) return std::unexpected(forbidden(path));
  return text;
}

}  // namespace orlek::host
