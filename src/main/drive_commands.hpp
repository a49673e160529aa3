// The drive list of the install menu.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "platform/user_folders.hpp"
#include "platform/volumes.hpp"

namespace orlek::main {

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

// What decides whether the user can install on a mount path.
struct InstallTargets {
  std::filesystem::path home_folder = platform::home_folder();
  std::function<bool(const std::filesystem::path&)> can_create_folder_in = platform::can_create_folder_in;
};

// Every mount path of the volumes (platform::list_volume_mounts), freshly read, on which the user can
// install: those where the user can create a folder at the mount root, and the one through which the
// home folder is reached (the longest mount path it lies under), since a user cannot write at "/" but
// installs in the home folder there. Never fails.
std::vector<DriveInfo> get_drives_info(const platform::VolumeSources& sources = {}, const InstallTargets& targets = {});

}  // namespace orlek::main
