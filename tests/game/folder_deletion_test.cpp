/*
 * Runs delete_game_folder on a real folder tree under a temporary directory, while a FakeDisk
 * records the calls and makes chosen ones fail. The fixture builds the tree and supplies the disk,
 * clock, environment and mount check through services(), so a test steers the deletion by adding
 * failure rules before it calls remove(). Blocking the whole-tree removal leads to deletion entry
 * by entry, and blocking that too leads to moving the folder to a timestamped name. Other tests
 * cover the guard that refuses paths before the disk is touched, and the mount and single-path
 * helpers.
 */
#include "game/folder_deletion.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/os_error.hpp"
#include "files/mount_root.hpp"
#include "support/fake_disk.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace orlek::game {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::read_file;
using test::write_file;
using ::testing::Contains;

// The expected names below spell this number out, as in "game_deleted_1700000000", so a change
// here must be made there too.
constexpr std::int64_t fixed_seconds = 1'700'000'000;

class FixedClock final : public core::Clock {
 public:
  [[nodiscard]] core::SystemTime now() const override {
    // The extra 250 ms shows that renamed paths carry whole seconds: the expected suffix is
    // 1700000000, with no fraction.
    return core::SystemTime(std::chrono::seconds(fixed_seconds) + 250ms);
  }
};

// Built in the system category, so that its text can be compared with the error a real disk
// operation returns.
std::error_code system_error(int number) { return {number, std::system_category()}; }

using Op = test::FakeDisk::Operation;

// GoogleTest constructs the fixture anew for each test, so the tree, the recorded calls and the
// failure rules of one test never reach another.
class FolderDeletionTest : public ::testing::Test {
 protected:
  // The members are declared further down but are initialised before this body runs, so the
  // temporary folder already exists here.
  FolderDeletionTest() {
    write_file(game() / "gta_sa.exe", "game");
    write_file(game() / "data/gta3.img", "img");
    write_file(game() / "data/maps/a.ipl", "map");
    write_file(game() / "models/locked.dat", "locked");
    // An ordinary file despite its name: deletion fails only in tests that add a rule for names
    // ending in "locked.dat".
    write_file(folder / "outside/keep.txt", "keep");
    // Both links lead out of the game folder. A deletion that followed either one would destroy
    // keep.txt, which expect_outside_untouched() looks for.
    fs::create_directory_symlink(folder / "outside", game() / "linked-folder");
    fs::create_symlink(folder / "outside/keep.txt", game() / "linked-file");
  }

  fs::path game() const { return folder / "home/user/Games/game"; }

  // The result points at the fixture's clock, uses its disk and captures this, so it must not
  // outlive the test. No path counts as a mount root by default; a test that needs one replaces
  // that member.
  FolderDeletionServices services() {
    return {.disk = disk,
            .is_mount_root = [](const fs::path&) { return false; },
            .clock = &clock,
            .environment = [this](std::string_view name) -> std::optional<std::string> {
              // HOME and WINEPREFIX lead into the temporary folder, so the guard's answers do not
              // depend on the account that runs the tests.
              if (name == "HOME") return (folder / "home/user").string();
              if (name == "WINEPREFIX") return (folder / "home/user/.wine").string();
              return std::nullopt;
            },
            .retry_pause = 1ms};
  }

  std::expected<std::string, std::string> remove() { return delete_game_folder(game().string(), services()); }
  std::string success() const { return "Đã xóa thành công thư mục game: " + game().string(); }
  void expect_outside_untouched() const { EXPECT_EQ(read_file(folder / "outside/keep.txt"), "keep"); }

  test::TempFolder folder;
  test::FakeDisk disk;
  FixedClock clock;
};

TEST_F(FolderDeletionTest, WholeTreeGoesInOneStepAndLinksAreRemovedAsLinks) {
  EXPECT_EQ(remove(), success());
  // symlink_status does not follow links, so even a dangling link left at this path would count as
  // still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(game())));
  // The whole list is compared, so a rename or a deletion of a single file would fail the test as
  // well.
  EXPECT_EQ(disk.calls(), std::vector<std::string>{"remove_tree game"});
  expect_outside_untouched();
}

TEST_F(FolderDeletionTest, SecondStrategyDeletesEntryByEntry) {
  // With times = 1 the rule is spent on the first whole-tree removal, which forces the next
  // strategy without blocking later calls.
  disk.fail({.operation = Op::remove_tree, .error = EBUSY, .times = 1});
  EXPECT_EQ(remove(), success());
  EXPECT_THAT(disk.calls(), Contains("remove_file linked-folder"));  // the link, not what it points to
  expect_outside_untouched();
}

TEST_F(FolderDeletionTest, FileRefusedForPermissionIsRenamedAndTheFolderMovedAwayFirst) {
  disk.fail({.operation = Op::remove_tree, .error = EBUSY, .times = 1});
  // Without a times value the refusal lasts for the whole run. It matches the end of the name, so
  // it no longer applies once the file is called locked.dat_1700000000.
  disk.fail({.operation = Op::remove_file, .error = EACCES, .name_ending = "locked.dat"});
  EXPECT_EQ(remove(), success());
  EXPECT_THAT(disk.calls(), Contains("rename locked.dat -> locked.dat_1700000000"));
  EXPECT_THAT(disk.calls(), Contains("rename game -> game_deleted_1700000000"));
  // The EBUSY rule was used up by the first attempt, so this second remove_tree, on the moved
  // folder, succeeds.
  EXPECT_EQ(disk.calls().back(), "remove_tree game_deleted_1700000000");
  EXPECT_FALSE(fs::exists(game().parent_path() / "game_deleted_1700000000"));
}

TEST_F(FolderDeletionTest, BusyFileIsTriedThreeTimesThenPassedOver) {
  // No times value here: the whole-tree removal fails at the original path and again after the
  // folder has been moved.
  disk.fail({.operation = Op::remove_tree, .error = EBUSY});
  disk.fail({.operation = Op::remove_file, .error = EBUSY, .name_ending = "locked.dat"});
  EXPECT_EQ(remove(), std::unexpected(std::string("Không thể xóa thư mục game bằng bất kỳ phương pháp nào")));
  // Three is the total over the whole run, all strategies together. The 1 ms retry_pause from
  // services() keeps the test short.
  EXPECT_EQ(std::ranges::count(disk.calls(), std::string("remove_file locked.dat")), 3);
  // The rename of the third strategy succeeded; the folder survives under its new name only.
  EXPECT_FALSE(fs::exists(game()));
  EXPECT_EQ(read_file(game().parent_path() / "game_deleted_1700000000/models/locked.dat"), "locked");
}

TEST_F(FolderDeletionTest, FolderThatCannotBeRenamedStaysWhereItIs) {
  disk.fail({.operation = Op::remove_tree, .error = EBUSY});
  disk.fail({.operation = Op::remove_file, .error = EBUSY, .name_ending = "locked.dat"});
  // Refuses every rename, so the folder cannot be moved aside and has to be found at its old path
  // afterwards.
  disk.fail({.operation = Op::rename, .error = EACCES});
  EXPECT_EQ(remove(), std::unexpected(std::string("Không thể xóa thư mục game bằng bất kỳ phương pháp nào")));
  // Only the refused file is checked, since entries that could be deleted one by one may already
  // be gone.
  EXPECT_EQ(read_file(game() / "models/locked.dat"), "locked");
}

TEST_F(FolderDeletionTest, AnotherFileSystemInsideIsNeverEntered) {
  // Another file system mounted inside the game folder: here a bind mount, which lies on the same
  // device and is found only as a mount root.
  write_file(folder / "other-disk/other-disk.dat", "other disk");
  // A bind mount needs an existing directory to be mounted on.
  fs::create_directories(game() / "mnt");
  const fs::path renamed = game().parent_path() / "game_deleted_1700000000";
  // The callback hands its findings back as strings, and the expectations on them are made
  // outside, once the run is over.
  auto run = test::run_with_bind_mount(folder / "other-disk", game() / "mnt", [&] {
    FolderDeletionServices real = services();
    real.disk = files::system_disk();
    real.is_mount_root = {};
    auto deleted = delete_game_folder(game().string(), real);
    // Three findings: the outcome of the deletion, the mounted file read through the moved folder,
    // and the answer of remove_tree when called directly on that folder. The last one must be
    // EXDEV, the system's error for crossing file systems.
    return std::vector<std::string>{deleted ? *deleted : deleted.error(), read_file(renamed / "mnt/other-disk.dat"),
                                    core::os_error_text(files::system_disk().remove_tree(renamed))};
  });
  // Making a mount depends on the rights of the environment, so a machine that forbids it skips
  // the test and does not fail it.
  if (!run.skipped.empty()) GTEST_SKIP() << "no mount can be made here: " << run.skipped;
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Không thể xóa thư mục game bằng bất kỳ phương pháp nào", "other disk",
                                                 core::os_error_text(system_error(EXDEV))}));
  EXPECT_EQ(read_file(folder / "other-disk/other-disk.dat"), "other disk");
}

TEST_F(FolderDeletionTest, LinkGivenAsTheFolderIsRemovedAlone) {
  fs::create_directory_symlink(game(), folder / "home/user/Games/shortcut");
  EXPECT_EQ(delete_game_folder((folder / "home/user/Games/shortcut").string(), services()),
            "Đã xóa thành công thư mục game: " + (folder / "home/user/Games/shortcut").string());
  // The target keeps its contents: the path given was a link, and only that link is removed.
  EXPECT_EQ(read_file(game() / "gta_sa.exe"), "game");
}

TEST_F(FolderDeletionTest, TrailingSeparatorKeepsTheFolderName) {
  // The two rules block the first two strategies, so the run reaches the rename, where the
  // folder's name matters.
  disk.fail({.operation = Op::remove_tree, .error = EBUSY, .times = 1});
  disk.fail({.operation = Op::remove_file, .error = EBUSY, .name_ending = "locked.dat"});
  EXPECT_EQ(delete_game_folder(game().string() + "/", services()),
            "Đã xóa thành công thư mục game: " + game().string() + "/");
  // For a path ending in "/", std::filesystem's filename() is empty. Building the new name from it
  // directly would lose "game".
  EXPECT_THAT(disk.calls(), Contains("rename game -> game_deleted_1700000000"));
}

TEST_F(FolderDeletionTest, NothingThereOrNotAFolder) {
  EXPECT_EQ(delete_game_folder((folder / "none").string(), services()),
            std::unexpected(std::string("Thư mục game không tồn tại")));
  EXPECT_EQ(delete_game_folder((game() / "gta_sa.exe").string(), services()),
            std::unexpected(std::string("Đường dẫn không phải là thư mục")));
  // Both refusals come before any disk operation.
  EXPECT_TRUE(disk.calls().empty());
}

// FakeDisk carries out whatever it is not told to fail, and several cases name real system
// folders. Add only paths that the guard refuses.
TEST_F(FolderDeletionTest, GuardRefusesBeforeDeletingAnything) {
  const fs::path home = folder / "home/user";
  FolderDeletionServices guarded = services();
  // Makes the ordinary game folder count as a mount root, which gives it the same refusal as "/".
  guarded.is_mount_root = [&](const fs::path& path) { return path == game(); };
  struct Case {
    std::string path;
    std::string refusal;
  };
  // The explicit length 11 keeps the NUL byte and the x after the nine characters of "/tmp/game".
  // Paths with ".." are judged by where they lead, so "/tmp/../boot" is refused as a system
  // folder, while each message repeats the path exactly as it was given.
  const std::vector<Case> cases = {
      {"", "Đường dẫn thư mục game không hợp lệ"},
      {std::string("/tmp/game\0x", 11), "Đường dẫn thư mục game không hợp lệ"},
      {"Games/game", "Đường dẫn thư mục game phải là đường dẫn tuyệt đối: Games/game"},
      {"/", "Không thể xóa thư mục gốc của ổ đĩa: /"},
      {"//", "Không thể xóa thư mục gốc của ổ đĩa: //"},
      {game().string(), "Không thể xóa thư mục gốc của ổ đĩa: " + game().string()},
      {home.string(), "Không thể xóa thư mục người dùng hoặc thư mục chứa nó: " + home.string()},
      {home.string() + "/", "Không thể xóa thư mục người dùng hoặc thư mục chứa nó: " + home.string() + "/"},
      {(home / "Games/..").string(),
       "Không thể xóa thư mục người dùng hoặc thư mục chứa nó: " + (home / "Games/..").string()},
      {(folder / "home").string(),
       "Không thể xóa thư mục người dùng hoặc thư mục chứa nó: " + (folder / "home").string()},
      {folder.path().string(), "Không thể xóa thư mục người dùng hoặc thư mục chứa nó: " + folder.path().string()},
      {"/usr", "Không thể xóa thư mục hệ thống: /usr"},
      {"/usr/share/games", "Không thể xóa thư mục hệ thống: /usr/share/games"},
      {"/etc/", "Không thể xóa thư mục hệ thống: /etc/"},
      {"/bin", "Không thể xóa thư mục hệ thống: /bin"},
      {"/tmp/../boot", "Không thể xóa thư mục hệ thống: /tmp/../boot"},
      {"/home", "Không thể xóa thư mục hệ thống: /home"},
      {"/opt", "Không thể xóa thư mục hệ thống: /opt"},
      // Not /tmp: the test's own home folder lies below the temporary folder, whose refusal then comes first.
      {"/srv", "Không thể xóa thư mục hệ thống: /srv"},
      {"/var/tmp/", "Không thể xóa thư mục hệ thống: /var/tmp/"},
      {(home / ".wine").string(), "Không thể xóa thư mục hệ thống: " + (home / ".wine").string()},
      {(home / ".wine/drive_c").string(), "Không thể xóa thư mục hệ thống: " + (home / ".wine/drive_c").string()},
      {(home / ".wine/drive_c/Program Files (x86)").string(),
       "Không thể xóa thư mục hệ thống: " + (home / ".wine/drive_c/Program Files (x86)").string()},
      {(home / ".wine/drive_c/windows/system32").string(),
       "Không thể xóa thư mục hệ thống: " + (home / ".wine/drive_c/windows/system32").string()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(delete_game_folder(c.path, guarded), std::unexpected(c.refusal)) << c.path;
  }
  // Checked once after the loop, so it covers all the cases: no refusal may come after a disk
  // call.
  EXPECT_TRUE(disk.calls().empty());
  EXPECT_EQ(read_file(game() / "gta_sa.exe"), "game");
}

TEST_F(FolderDeletionTest, GameFoldersInsideSharedFoldersPassTheGuard) {
  // Nothing lies at these paths, so passing the guard ends in the absent-folder answer.
  for (const std::string& path : {std::string("/opt/orlek-absent-game"), std::string("/tmp/orlek-absent-game"),
                                  std::string("/media/player/DATA/orlek-absent-game")}) {
    EXPECT_EQ(delete_game_folder(path, services()), std::unexpected(std::string("Thư mục game không tồn tại"))) << path;
  }
  // Lies below the Wine prefix, whose own upper folders are refused in the test above. A game
  // folder deeper inside must still be deletable.
  const fs::path default_folder = folder / "home/user/.wine/drive_c/Program Files (x86)/Rockstar Games/GTA San Andreas";
  write_file(default_folder / "gta_sa.exe", "game");
  EXPECT_EQ(delete_game_folder(default_folder.string(), services()),
            "Đã xóa thành công thư mục game: " + default_folder.string());
  // The deletion stops at the folder given and does not clear away parents that became empty.
  EXPECT_TRUE(fs::exists(default_folder.parent_path()));
}

TEST(MountRootTest, RecognisesTheRootAndMountedFileSystems) {
  EXPECT_TRUE(files::is_mount_root("/"));
  EXPECT_TRUE(files::is_mount_root("/proc"));
  test::TempFolder folder;
  fs::create_directories(folder / "plain");
  EXPECT_FALSE(files::is_mount_root(folder / "plain"));
  fs::create_directory_symlink("/", folder / "link-to-root");
  // The link itself is judged, not its target: it lies in the temporary folder, although it leads
  // to the root.
  EXPECT_FALSE(files::is_mount_root(folder / "link-to-root"));
}

TEST(DeletePathManuallyTest, NothingThereIsDoneAndAFileIsDeleted) {
  test::TempFolder folder;
  // An absent path counts as success, since the wanted state is already reached.
  EXPECT_TRUE(delete_path_manually(folder / "none").has_value());
  write_file(folder / "file.txt", "x");
  EXPECT_TRUE(delete_path_manually(folder / "file.txt").has_value());
  EXPECT_FALSE(fs::exists(folder / "file.txt"));
}

}  // namespace
}  // namespace orlek::game
