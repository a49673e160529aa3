#include "platform/wine_paths.hpp"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "core/sha256.hpp"

namespace orlek::platform {
namespace fs = std::filesystem;
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The entry of `folder` named `name`, or one whose name differs from it only in letter case.
fs::path entry_ignoring_case(const fs::path& folder, const std::string& name) {
  std::error_code error;
  if (fs::exists(fs::symlink_status(folder / name, error))) return folder / name;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (core::equals_ignoring_ascii_case(entry.path().filename().string(), name)) return entry.path();
  }
  return folder / name;
}

}  // namespace

std::optional<fs::path> linux_path_of_windows_path(std::string_view windows_path, const fs::path& wine_prefix) {
  for (std::string_view prefix : {"\\\\?\\", "\\??\\"}) {
    if (windows_path.starts_with(prefix)) windows_path.remove_prefix(prefix.size());
  }
  if (windows_path.size() < 3 || !std::isalpha(static_cast<unsigned char>(windows_path[0])) || windows_path[1] != ':' ||
      !is_separator(windows_path[2])) {
    return std::nullopt;
  }
  const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0])));
  fs::path path = wine_prefix / "dosdevices" / (std::string(1, drive) + ":");
  std::size_t depth = 0;  // ".." stops at the drive's root, as it does on Windows
  std::size_t start = 3;
  while (start <= windows_path.size()) {
    std::size_t stop = start;
    while (stop < windows_path.size() && !is_separator(windows_path[stop])) ++stop;
    std::string component(windows_path.substr(start, stop - start));
    if (component == "..") {
      if (depth > 0) {
        path = path.parent_path();
        --depth;
      }
    } else if (!component.empty() && component != ".") {
      path = entry_ignoring_case(path, component);
      ++depth;
    }
    start = stop + 1;
  }
  return path;
}

std::optional<fs::path> program_file(const ProcessInfo& process, const fs::path& wine_prefix) {
  if (process.command_line.empty()) return process.executable;
  const std::string& program = process.command_line.front();
  if (auto mapped = linux_path_of_windows_path(program, wine_prefix)) return mapped;
  // A Windows program started by a relative name shows that name ("gta_sa.exe", ".\gta_sa.exe"), and
  // Wine keeps the process's working folder in step with its Windows one, so the name is resolved there.
  if (is_run_by_wine(process) && process.working_folder && !program.empty() && !is_separator(program.front())) {
    std::string relative = program;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return (*process.working_folder / relative).lexically_normal();
  }
  return process.executable;
}

}  // namespace orlek::platform
