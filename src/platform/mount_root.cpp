#include "platform/mount_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace orlek::platform {

bool is_mount_root_at(int folder, const char* name) {
  struct statx info {};
  if (::statx(folder, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO, &info) != 0) return false;
  if (!S_ISDIR(info.stx_mode)) return false;
  if ((info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Kernels without the attribute: a mount root lies on another device than its parent, or is its own
  // parent ("/").
  struct stat self {};
  struct stat parent {};
  const std::string parent_name = std::string(name) + "/..";
  if (::fstatat(folder, name, &self, AT_SYMLINK_NOFOLLOW) != 0 || ::fstatat(folder, parent_name.c_str(), &parent, 0) != 0) {
    return false;
  }
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool is_mount_root(const std::filesystem::path& path) { return is_mount_root_at(AT_FDCWD, path.c_str()); }

}  // namespace orlek::platform
