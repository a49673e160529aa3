#include "main/drive_commands.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "support/fake_volumes.hpp"

namespace orlek::app {
namespace {

TEST(GetDrivesInfo, OneEntryPerMountPathWithTheSolidStateRule) {
  test::FakeVolumes machine;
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

  const auto drives = get_drives_info(machine.sources());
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
  EXPECT_TRUE(get_drives_info(machine.sources()).empty());
}

}  // namespace
}  // namespace orlek::app
