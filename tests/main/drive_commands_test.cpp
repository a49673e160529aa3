/*
 * Checks the drive list that get_drives_info builds from a described machine. FakeVolumes is
 * filled with disks, partitions, labels and mounts, tied together by device numbers such as 8:1,
 * and its sources go in beside the install targets. Those hold a home path and a test for folders:
 * a volume's mount is listed if the test accepts it or if it holds the home folder.
 */
#include "main/drive_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "support/fake_volumes.hpp"

namespace orlek::main {
namespace {

// A user who may create folders everywhere, at home in a folder no listed volume holds.
InstallTargets everywhere() {
  return {"/nowhere/u", [](const std::filesystem::path&) { return true; }};
}

TEST(GetDrivesInfo, OneEntryPerMountPathWithTheSolidStateRule) {
  test::FakeVolumes machine;
  // The last argument decides is_ssd for sda ("1", false) and sdb ("0", true), but nvme0n1 is
  // expected to be true despite its "1", and md0 with an empty value.
  machine.disk("sda", "8:0", "1");
  machine.partition("sda", "sda1", "8:1");
  machine.disk("sdb", "8:16", "0");
  machine.disk("nvme0n1", "259:0", "1");
  machine.disk("md0", "9:0", "");
  machine.label("Backup", "sda1");
  machine.label("My\\x20NVMe", "nvme0n1");
  machine.label("Fast\\x20SSD", "md0");
  machine.mount("8:1", "/", "ext4", 10, 100);
  machine.mount("8:16", "/fast", "ext4", 1, 2);
  machine.mount("8:1", "/srv/bound", "ext4", 10, 100);
  machine.mount("259:0", "/media/u/My\\040NVMe", "ext4", 3, 4);
  machine.mount("9:0", "/raid", "xfs", 5, 6);

  const auto drives = get_drives_info(machine.sources(), everywhere());
  // Both mounts of 8:1 come first, although /fast was mounted between them. The escapes \x20 in
  // labels and \040 in mount paths come out as spaces.
  EXPECT_EQ(core::to_text(core::to_json(drives)),
            R"([{"letter":"/","space":10,"total":100,"is_ssd":false,"label":"Backup"},)"
            R"({"letter":"/srv/bound","space":10,"total":100,"is_ssd":false,"label":"Backup"},)"
            R"({"letter":"/fast","space":1,"total":2,"is_ssd":true,"label":""},)"
            R"({"letter":"/media/u/My NVMe","space":3,"total":4,"is_ssd":true,"label":"My NVMe"},)"
            R"({"letter":"/raid","space":5,"total":6,"is_ssd":true,"label":"Fast SSD"}])");
}

TEST(GetDrivesInfo, NoVolumeGivesAnEmptyList) {
  test::FakeVolumes machine;
  machine.mount("0:20", "/proc", "proc", 0, 0);
  EXPECT_TRUE(get_drives_info(machine.sources(), everywhere()).empty());
}

TEST(GetDrivesInfo, OnlyVolumesTheUserCanInstallOn) {
  test::FakeVolumes machine;
  machine.disk("sda", "8:0", "1");
  machine.partition("sda", "sda1", "8:1");
  machine.partition("sda", "sda2", "8:2");
  machine.disk("sdb", "8:16", "1");
  machine.mount("8:1", "/", "ext4", 10, 100);
  machine.mount("8:2", "/home", "ext4", 20, 200);
  // Shares its first letters with /home but does not contain /home/u, so matching must go by whole
  // path parts and not by text prefix.
  machine.mount("8:2", "/homework", "ext4", 20, 200);
  machine.mount("8:16", "/media/u/DATA", "ext4", 30, 300);
  machine.mount("8:16", "/media/u/RO", "ext4", 30, 300);

  struct Case {
    const char* home;
    std::vector<std::string> listed;
  };
  // Only the deepest mount above the home counts: /home/u gives /home and not /, while /root falls
  // to /. An empty home adds no volume.
  for (const Case& c : {
           // The home folder's own volume is listed although its root is not writable.
           Case{"/home/u", {"/home", "/media/u/DATA"}},
           Case{"/home/u/", {"/home", "/media/u/DATA"}},
           Case{"/home/./u/../u", {"/home", "/media/u/DATA"}},
           Case{"/root", {"/", "/media/u/DATA"}},
           Case{"", {"/media/u/DATA"}},
       }) {
    SCOPED_TRACE(c.home);
    // Refuses /media/u/RO though it is on the same device as DATA, so the decision is made per
    // mount path.
    const InstallTargets targets{c.home, [](const std::filesystem::path& folder) { return folder == "/media/u/DATA"; }};
    std::vector<std::string> listed;
    for (const DriveInfo& drive : get_drives_info(machine.sources(), targets)) listed.push_back(drive.letter);
    EXPECT_EQ(listed, c.listed);
  }
}

}  // namespace
}  // namespace orlek::main
