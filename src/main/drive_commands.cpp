#include "main/drive_commands.hpp"

#include "core/sha256.hpp"

namespace orlek::app {
namespace {

bool is_solid_state(const platform::VolumeMount& mount) {
  if (mount.rotational == false) return true;
  const std::string label = core::to_lower_ascii(mount.label);
  return label.find("ssd") != std::string::npos || label.find("nvme") != std::string::npos;
}

}  // namespace

std::vector<DriveInfo> get_drives_info(const platform::VolumeSources& sources) {
  std::vector<DriveInfo> drives;
  for (const platform::VolumeMount& mount : platform::list_volume_mounts(sources)) {
    drives.push_back({mount.mount_path, mount.space.free_bytes, mount.space.total_bytes, is_solid_state(mount),
                      mount.label});
  }
  return drives;
}

}  // namespace orlek::app
