// The mounted volumes of the machine, as the drive list shows them: one entry per mount path of every
// mounted block device, with its free and total bytes, whether it seeks (a spinning disk) and its label.
//
// Read from /proc/self/mountinfo, statvfs, /sys/dev/block/MAJ:MIN (the device's name and its
// queue/rotational flag, or the flag of the disk a partition lies on) and /dev/disk/by-label. Every
// source is a parameter, so tests can give a tree of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orlek::platform {

struct VolumeSpace {
  // Free bytes of the whole volume, also those reserved for the administrator.
  std::uint64_t free_bytes = 0;
  std::uint64_t total_bytes = 0;
};

struct VolumeMount {
  // The whole mount path ("/", "/home", "/media/u/DATA").
  std::string mount_path;
  VolumeSpace space;
  // The device's queue reports it as rotational (true) or not (false); none when that cannot be read.
  std::optional<bool> rotational;
  // The file-system label, with bytes that are not UTF-8 replaced by U+FFFD; empty when it has none.
  std::string label;
};

// The space of the volume mounted at a path; none when it cannot be queried.
using VolumeSpaceQuery = std::function<std::optional<VolumeSpace>(const std::filesystem::path& mount_path)>;

// statvfs of the path.
std::optional<VolumeSpace> statvfs_space(const std::filesystem::path& mount_path);

struct VolumeSources {
  std::filesystem::path mountinfo = "/proc/self/mountinfo";
  std::filesystem::path sys_dev_block = "/sys/dev/block";
  std::filesystem::path disk_labels = "/dev/disk/by-label";
  VolumeSpaceQuery space = statvfs_space;
};

// The mount paths of block devices, grouped by device in the order each device is first mounted and,
// within a device, in mount order; a device mounted twice gives two entries. Left out: mounts whose
// device has no entry under sys_dev_block (pseudo and network file systems), loop, RAM and optical
// devices, and mounts whose space cannot be read or whose capacity is zero.
std::vector<VolumeMount> list_volume_mounts(const VolumeSources& sources = {});

// Whether the current user may create a folder in `folder` (it is writable and searchable for the
// user, and its file system is not mounted read-only).
bool can_create_folder_in(const std::filesystem::path& folder);

}  // namespace orlek::platform
