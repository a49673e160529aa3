// Whether a folder is the root of a mounted file system, where removals must stop.
#pragma once

#include <filesystem>

namespace orlek::platform {

// True for "/" and for every folder that a file system (also a bind mount) is mounted on. A link is
// never a mount root: it is looked at, not followed.
bool is_mount_root(const std::filesystem::path& path);

}  // namespace orlek::platform
