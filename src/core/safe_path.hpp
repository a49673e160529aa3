// Paths that come from outside (documents, the page, archives, the catalog, the whitelist) are joined to
// a folder only after this check, so none of them can reach outside that folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace orlek::core {

// True for a path that stays inside whatever folder it is joined to: not empty, no NUL, not absolute,
// no drive prefix ("C:"), and no ".." component. Both "/" and "\" count as separators for the check.
bool is_safe_relative_path(std::string_view path);

// `folder` joined with `relative` when the relative path is safe; none otherwise.
std::optional<std::filesystem::path> join_inside(const std::filesystem::path& folder, std::string_view relative);

}  // namespace orlek::core
