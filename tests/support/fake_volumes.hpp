// A machine's volumes of a test's own: a mountinfo file, a /sys tree whose devices are reached through
// /sys/dev/block links, a label folder as udev keeps it, and the space of each mount path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "platform/volumes.hpp"
#include "support/temp_folder.hpp"

namespace orlek::test {

class FakeVolumes {
 public:
  FakeVolumes() {
    std::filesystem::create_directories(root() / "sys/dev/block");
    std::filesystem::create_directories(root() / "by-label");
  }

  // A whole disk with its queue's rotational flag ("0", "1", or "" for none).
  void disk(const std::string& name, const std::string& device, const std::string& rotational) {
    const auto folder = root() / "sys/devices" / name;
    write_file(folder / "uevent", "MAJOR=x\nDEVNAME=" + name + "\n");
    if (!rotational.empty()) write_file(folder / "queue/rotational", rotational + "\n");
    std::filesystem::create_directory_symlink(folder, root() / "sys/dev/block" / device);
  }

  // A partition of a disk, without a queue of its own.
  void partition(const std::string& disk, const std::string& name, const std::string& device) {
    const auto folder = root() / "sys/devices" / disk / name;
    write_file(folder / "uevent", "DEVNAME=" + name + "\n");
    write_file(folder / "partition", "1\n");
    std::filesystem::create_directory_symlink(folder, root() / "sys/dev/block" / device);
  }

  // A label as udev writes it ("My\x20NVMe").
  void label(const std::string& escaped, const std::string& device_name) {
    std::filesystem::create_symlink("../../" + device_name, root() / "by-label" / escaped);
  }

  // A mount of `device` ("MAJ:MIN") at a path as mountinfo writes it ("/media/My\040Data").
  void mount(const std::string& device, const std::string& escaped_path, const std::string& fs_type,
             std::uint64_t free_bytes, std::uint64_t total_bytes) {
    mountinfo_ += std::to_string(++id_) + " 1 " + device + " / " + escaped_path + " rw,relatime shared:1 - " + fs_type +
                  " /dev/x rw\n";
    sizes_[unescape(escaped_path)] = {free_bytes, total_bytes};
  }

  // The space query fails for this mount path.
  void unreadable(const std::string& path) { sizes_.erase(path); }

  platform::VolumeSources sources() {
    write_file(root() / "mountinfo", mountinfo_);
    return {root() / "mountinfo", root() / "sys/dev/block", root() / "by-label",
            [this](const std::filesystem::path& path) -> std::optional<platform::VolumeSpace> {
              auto found = sizes_.find(path.string());
              if (found == sizes_.end()) return std::nullopt;
              return found->second;
            }};
  }

 private:
  const std::filesystem::path& root() const { return folder_.path(); }

  static std::string unescape(std::string text) {
    for (std::size_t at; (at = text.find("\\040")) != std::string::npos;) text.replace(at, 4, " ");
    return text;
  }

  TempFolder folder_;
  std::string mountinfo_;
  std::map<std::string, platform::VolumeSpace> sizes_;
  int id_ = 20;
};

}  // namespace orlek::test
