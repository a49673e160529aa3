#include "main/drive_commands.hpp"

#include <optional>

#include "core/sha256.hpp"

namespace orlek::main {
namespace {

bool is_solid_state(const platform::VolumeMount& mount) {
  if (mount.rotational == false) return true;
  const std::string label = core::to_lower_ascii(mount.label);
  return label.find("ssd") != std::string::npos || label.find("nvme") != std::string::npos;
}

// Whether `path` is `folder` or lies below it, comparing whole components.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto inside = path.begin();
  for (const auto& part : folder) {
    if (part.empty()) continue;  // the empty last component of a folder written with a trailing "/"
    if (inside == path.end() || *inside != part) return false;
    ++inside;
  }
  return true;
}

// The mount path through which the home folder is reached; none when it lies under no listed mount.
std::optional<std::string> mount_holding(const std::vector<platform::VolumeMount>& mounts,
                                         const std::filesystem::path& home) {
  if (home.empty()) return std::nullopt;
  const std::filesystem::path normal = home.lexically_normal();
  std::optional<std::string> holder;
  for (const platform::VolumeMount& mount : mounts) {
    if (lies_under(normal, mount.mount_path) && (!holder || mount.mount_path.size() > holder->size())) {
      holder = mount.mount_path;
    }
  }
  return holder;
}

}  // namespace

std::vector<DriveInfo> get_drives_info(const platform::VolumeSources& sources, const InstallTargets& targets) {
  const std::vector<platform::VolumeMount> mounts = platform::list_volume_mounts(sources);
  const std::optional<std::string> home_mount = mount_holding(mounts, targets.home_folder);
  std::vector<DriveInfo> drives;
  for (const platform::VolumeMount& mount : mounts) {
    if (mount.mount_path != home_mount && !targets.can_create_folder_in(mount.mount_path)) continue;
    drives.push_back(
        {mount.mount_path, mount.space.free_bytes, mount.space.total_bytes, is_solid_state(mount), mount.label});
  }
  return drives;
}

}  // namespace orlek::main
