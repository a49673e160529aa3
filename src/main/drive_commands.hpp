// The drive list of the install menu.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "platform/volumes.hpp"

namespace orlek::app {

// One mount path of a volume.
struct DriveInfo {
  // The whole mount path ("/", "/home", "/media/u/DATA").
  std::string letter;
  // Free bytes of the whole volume.
  std::uint64_t space = 0;
  std::uint64_t total = 0;
  // The device does not seek (it is not rotational); failing that, the label in lower case holds "ssd"
  // or "nvme".
  bool is_ssd = false;
  std::string label;
};

constexpr auto describe(std::type_identity<DriveInfo>) {
  return core::record("DriveInfo", core::field("letter", &DriveInfo::letter), core::field("space", &DriveInfo::space),
                      core::field("total", &DriveInfo::total), core::field("is_ssd", &DriveInfo::is_ssd),
                      core::field("label", &DriveInfo::label));
}

// Every mount path of every listed volume, freshly read (platform::list_volume_mounts); never fails.
std::vector<DriveInfo> get_drives_info(const platform::VolumeSources& sources = {});

}  // namespace orlek::app
