/*
 * Feeds a made-up machine of disks, partitions, labels and mounts to list_volume_mounts and checks
 * which mounts are kept, in what order and with what details. A mount is tied to its device by the
 * major:minor number, and through the device to a label and a rotational flag. The remaining tests
 * cover can_create_folder_in and a run on the real machine.
 */
#include "platform/volumes.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fake_volumes.hpp"
#include "support/temp_folder.hpp"

namespace orlek::platform {
namespace {

namespace fs = std::filesystem;

using FakeMachine = test::FakeVolumes;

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
  // A lone 0xFF byte is not valid UTF-8, so the label is expected with U+FFFD, the bytes EF BF BD,
  // in its place.
  machine.label("Bad\\xffName", "sda2");

  machine.mount("8:1", "/", "ext4", 100, 1000);
  machine.mount("0:22", "/proc", "proc", 0, 0);
  // Spaces are escaped in two ways: octal \040 in mount paths, hexadecimal \x20 in label names.
  // Both must come out as plain spaces.
  machine.mount("259:1", "/media/u/My\\040Data", "ext4", 5, 50);
  machine.mount("7:0", "/snap/core/1", "squashfs", 0, 10);
  machine.mount("11:0", "/media/cdrom", "iso9660", 0, 700);
  machine.mount("0:30", "/run", "tmpfs", 10, 10);
  machine.mount("8:1", "/srv/bound", "ext4", 100, 1000);  // a bind mount of the first volume
  machine.mount("8:2", "/data", "ext4", 1, 0);            // no capacity
  machine.mount("8:2", "/gone", "ext4", 1, 10);
  machine.mount("259:1", "/unreadable", "ext4", 1, 10);
  machine.unreadable("/unreadable");

  auto mounts = list_volume_mounts(machine.sources());
  std::vector<std::string> paths;
  for (const auto& mount : mounts) paths.push_back(mount.mount_path);
  // Of ten mounts four stay. Devices keep the order of their first mount: 8:1, 259:1, 8:2. The
  // later /srv/bound moves up beside "/" because both are on 8:1. The proc, tmpfs, loop and
  // optical mounts are left out, as are the one with no capacity and the unreadable one.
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
  // An unreadable flag has to stay unknown; answering false would claim that the disk does not
  // rotate.
  machine.disk("md0", "9:0", "");  // no queue flag to read
  machine.mount("259:0", "/whole", "ext4", 1, 10);
  // Partition 259:2 has no flag of its own in this setup, so its false comes from the disk
  // nvme0n1.
  machine.mount("259:2", "/part", "ext4", 1, 10);
  machine.mount("9:0", "/raid", "ext4", 1, 10);

  auto mounts = list_volume_mounts(machine.sources());
  ASSERT_EQ(mounts.size(), 3u);
  EXPECT_EQ(mounts[0].rotational, false);
  EXPECT_EQ(mounts[1].rotational, false);
  EXPECT_EQ(mounts[2].rotational, std::nullopt);
  EXPECT_EQ(mounts[2].label, "");
}

TEST(Volumes, AFolderCanBeCreatedOnlyInAWritableFolderThatExists) {
  test::TempFolder folder;
  EXPECT_TRUE(can_create_folder_in(folder.path()));
  EXPECT_FALSE(can_create_folder_in(folder / "missing"));
  test::write_file(folder / "file", "x");
  EXPECT_FALSE(can_create_folder_in(folder / "file"));
}

TEST(Volumes, TheRealMachineAnswersWithoutFailing) {
  // The list may be empty, for example in a container, and the test then passes without a check.
  for (const auto& mount : list_volume_mounts()) {
    EXPECT_FALSE(mount.mount_path.empty());
    EXPECT_GT(mount.space.total_bytes, 0u);
  }
}

}  // namespace
}  // namespace orlek::platform
