#include "platform/volumes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/temp_folder.hpp"

namespace orlek::platform {
namespace {

namespace fs = std::filesystem;

// A machine of its own: a mountinfo file, a /sys tree with devices behind /sys/dev/block links, a label
// folder, and sizes per mount path.
class FakeMachine {
 public:
  FakeMachine() { fs::create_directories(root_ / "sys/dev/block"); fs::create_directories(root_ / "by-label"); }

  // A whole disk with its queue flag ("0", "1" or "" for none).
  void disk(const std::string& name, const std::string& device, const std::string& rotational) {
    const fs::path folder = root_ / "sys/devices" / name;
    test::write_file(folder / "uevent", "MAJOR=x\nDEVNAME=" + name + "\n");
    if (!rotational.empty()) test::write_file(folder / "queue/rotational", rotational + "\n");
    fs::create_directory_symlink(folder, root_ / "sys/dev/block" / device);
  }

  // A partition of a disk: no queue of its own.
  void partition(const std::string& disk, const std::string& name, const std::string& device) {
    const fs::path folder = root_ / "sys/devices" / disk / name;
    test::write_file(folder / "uevent", "DEVNAME=" + name + "\n");
    test::write_file(folder / "partition", "1\n");
    fs::create_directory_symlink(folder, root_ / "sys/dev/block" / device);
  }

  void label(const std::string& escaped, const std::string& device_name) {
    fs::create_symlink("../../" + device_name, root_ / "by-label" / escaped);
  }

  void mount(const std::string& device, const std::string& escaped_path, const std::string& fs_type,
             std::uint64_t free_bytes, std::uint64_t total_bytes) {
    mountinfo_ += std::to_string(++id_) + " 1 " + device + " / " + escaped_path + " rw,relatime shared:1 - " +
                  fs_type + " /dev/x rw\n";
    sizes_[unescape(escaped_path)] = {free_bytes, total_bytes};
  }

  // The space query fails for this mount path.
  void unreadable(const std::string& path) { sizes_.erase(path); }

  std::vector<VolumeMount> list() {
    test::write_file(root_ / "mountinfo", mountinfo_);
    VolumeSources sources{root_ / "mountinfo", root_ / "sys/dev/block", root_ / "by-label",
                          [this](const fs::path& path) -> std::optional<VolumeSpace> {
                            auto found = sizes_.find(path.string());
                            if (found == sizes_.end()) return std::nullopt;
                            return found->second;
                          }};
    return list_volume_mounts(sources);
  }

 private:
  static std::string unescape(std::string text) {
    for (std::size_t at; (at = text.find("\\040")) != std::string::npos;) text.replace(at, 4, " ");
    return text;
  }

  test::TempFolder folder_;
  fs::path root_ = folder_.path();
  std::string mountinfo_;
  std::map<std::string, VolumeSpace> sizes_;
  int id_ = 20;
};

TEST(Volumes, ListsEveryMountPathOfBlockDevicesGroupedByDevice) {
  FakeMachine machine;
  machine.disk("sda", "8:0", "1");
  machine.partition("sda", "sda1", "8:1");
  machine.partition("sda", "sda2", "8:2");
  machine.disk("nvme0n1", "259:0", "1");  // claims to seek; its label says otherwise
  machine.partition("nvme0n1", "nvme0n1p1", "259:1");
  machine.disk("loop0", "7:0", "0");
  machine.disk("sr0", "11:0", "1");
  machine.label("ROOT", "sda1");
  machine.label("My\\x20NVMe", "nvme0n1p1");
  machine.label("Bad\\xffName", "sda2");

  machine.mount("8:1", "/", "ext4", 100, 1000);
  machine.mount("0:22", "/proc", "proc", 0, 0);
  machine.mount("259:1", "/media/u/My\\040Data", "ext4", 5, 50);
  machine.mount("7:0", "/snap/core/1", "squashfs", 0, 10);
  machine.mount("11:0", "/media/cdrom", "iso9660", 0, 700);
  machine.mount("0:30", "/run", "tmpfs", 10, 10);
  machine.mount("8:1", "/srv/bound", "ext4", 100, 1000);  // a bind mount of the first volume
  machine.mount("8:2", "/data", "ext4", 1, 0);              // no capacity
  machine.mount("8:2", "/gone", "ext4", 1, 10);
  machine.mount("259:1", "/unreadable", "ext4", 1, 10);
  machine.unreadable("/unreadable");

  auto mounts = machine.list();
  std::vector<std::string> paths;
  for (const auto& mount : mounts) paths.push_back(mount.mount_path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/", "/srv/bound", "/media/u/My Data", "/gone"}));

  EXPECT_EQ(mounts[0].label, "ROOT");
  EXPECT_EQ(mounts[0].rotational, true);
  EXPECT_EQ(mounts[0].space.free_bytes, 100u);
  EXPECT_EQ(mounts[0].space.total_bytes, 1000u);
  EXPECT_EQ(mounts[1].label, "ROOT");
  EXPECT_EQ(mounts[1].space.total_bytes, 1000u);
  EXPECT_EQ(mounts[2].label, "My NVMe");
  EXPECT_EQ(mounts[3].label, "Bad\xEF\xBF\xBDName");
}

TEST(Volumes, TheQueueFlagOfTheDeviceOrOfTheDiskItLiesOn) {
  FakeMachine machine;
  machine.disk("nvme0n1", "259:0", "0");
  machine.partition("nvme0n1", "nvme0n1p2", "259:2");
  machine.disk("md0", "9:0", "");  // no queue flag to read
  machine.mount("259:0", "/whole", "ext4", 1, 10);
  machine.mount("259:2", "/part", "ext4", 1, 10);
  machine.mount("9:0", "/raid", "ext4", 1, 10);

  auto mounts = machine.list();
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].rotational, false);
  EXPECT_EQ(mounts[1].rotational, false);
  EXPECT_EQ(mounts[2].rotational, std::nullopt);
  EXPECT_EQ(mounts[2].label, "");
}

TEST(Volumes, TheRealMachineAnswersWithoutFailing) {
  for (const auto& mount : list_volume_mounts()) {
    EXPECT_FALSE(mount.mount_path.empty());
    EXPECT_GT(mount.space.total_bytes, 0u);
  }
}

}  // namespace
}  // namespace orlek::platform
