/*
 * Answers for a path, taking relative ones from the current working folder.
 */
#include "platform/mount_root.hpp"

#include <fcntl.h>

namespace orlek::platform {

bool is_mount_root(const std::filesystem::path& path) { return is_mount_root_at(AT_FDCWD, path.c_str()); }

}  // namespace orlek::platform
