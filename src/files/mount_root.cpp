/*
 * Answers for a whole path by asking is_mount_root_at.
 */
#include "files/mount_root.hpp"

#include <fcntl.h>

namespace orlek::files {

bool is_mount_root(const std::filesystem::path& path) { return is_mount_root_at(AT_FDCWD, path.c_str()); }

}  // namespace orlek::files
