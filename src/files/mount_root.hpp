// Whether a folder is the root of a mounted file system, where removals must stop.
#pragma once

#include <filesystem>

#include "files/folder_tree.hpp"

namespace orlek::files {

// True for "/" and for every folder that a file system (also a bind mount) is mounted on. A link is
// never a mount root: it is looked at, not followed.
bool is_mount_root(const std::filesystem::path& path);

// The same for the entry of an open folder, for walks that hold the folder's descriptor rather than a
// path that could be swapped under them, is is_mount_root_at (files/folder_tree.hpp).

}  // namespace orlek::files
