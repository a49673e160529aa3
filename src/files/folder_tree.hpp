// Folder trees on disk: their listing, where a mounted file system begins, and their removal.
//
// Two rules hold for every removal here: a link is removed as a link, never followed; and a tree
// removal never leaves the file system it starts on. A folder on which another file system is mounted
// (a bind mount of the same file system included) stops it with EXDEV, before anything below that
// folder is touched, so a mounted disk is never emptied through a folder that merely holds its mount
// point. Every step goes through the descriptor of the folder it works in, so nothing swapped in under a
// path meanwhile leads a walk elsewhere.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace orlek::files {

// The names in an open folder ("." and ".." left out), read whole, so that changes made while the
// caller works through them cannot make the listing skip or repeat an entry.
std::expected<std::vector<std::string>, std::error_code> folder_names(int folder);

// True when the entry `name` of the open folder `folder` (AT_FDCWD for a path) is "/" or a folder that
// a file system, also a bind mount, is mounted on. A link is never a mount root: it is looked at, not
// followed.
bool is_mount_root_at(int folder, const char* name);

// What is at `path` with everything below it, on the file system it starts on only (see above). Nothing
// there is success; anything but a folder is removed as a single entry; a folder that is itself a mount
// root is not touched (EXDEV).
std::error_code remove_tree(const std::filesystem::path& path);

// The same for the entry `name` of the open folder `parent`.
std::error_code remove_tree_at(int parent, const char* name);

// The first folder at `folder` or below it, links not followed, that is a mount root or lies on another
// device: where a removal of the tree would stop. None when there is none or `folder` is no folder.
std::optional<std::filesystem::path> find_mount_within(const std::filesystem::path& folder);

}  // namespace orlek::files
