/*
 * Tests removal, writing and syncing on real temporary folders, then the lock that keeps two
 * commands out of one folder. The disk calls answer with an error code and treat a link as an
 * entry of its own, leaving its target alone. The lock works on two levels: a key made from the
 * folder's path separates holders within the process, and flock on the folder itself keeps out
 * other processes.
 */
#include "files/disk.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "files/folder_lock.hpp"
#include "files/unique_fd.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace orlek::files {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Error codes compare equal only when their categories match too, so the expected values need the
// system category, not the generic one.
std::error_code system_error(int number) { return {number, std::system_category()}; }

// Looks at the entry without following it, so a dangling link still counts as present; fs::exists
// on the path alone would answer false.
bool anything_at(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// The span only borrows the string. A temporary, as in bytes_of("new"), lives until the end of the
// full expression, which covers the call it is passed to.
std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

TEST(DiskRemoveTree, RemovesWhatIsThereAndLinksAsLinks) {
  test::TempFolder folder;
  write_file(folder / "kept/inside.txt", "kept");
  write_file(folder / "file.txt", "x");
  write_file(folder / "tree/a/b/c.txt", "c");
  fs::create_directory_symlink(folder / "kept", folder / "tree/a/link-to-kept");
  write_file(folder / "slashed/x.txt", "x");
  fs::create_directory_symlink(folder / "kept", folder / "folder-link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");
  struct Case {
    std::string path;
    std::string gone;
  };
  // Removing something that is already absent succeeds, even when its parent is missing as well.
  // The second name is the one looked up afterwards, without the trailing slash of slashed/.
  for (const Case& c : std::vector<Case>{{"file.txt", "file.txt"},
                                         {"tree", "tree"},
                                         {"slashed/", "slashed"},
                                         {"folder-link", "folder-link"},
                                         {"dangling", "dangling"},
                                         {"missing", "missing"},
                                         {"missing/below", "missing"}}) {
    EXPECT_EQ(system_disk().remove_tree((folder / c.path).string()), std::error_code{}) << c.path;
    EXPECT_FALSE(anything_at(folder / c.gone)) << c.path;
  }
  // Two links led to this folder, one inside tree and one beside it; following either during
  // removal would have deleted this file.
  EXPECT_EQ(read_file(folder / "kept/inside.txt"), "kept");
}

TEST(DiskRemoveTree, StopsAtAnotherFileSystemAndLeavesItsFiles) {
  test::TempFolder folder;
  write_file(folder / "other-disk/keep.dat", "kept");
  fs::create_directories(folder / "tree/deep/mnt");
  // Both folders lie in the same temporary folder, and a bind mount keeps the device number of its
  // source, so comparing st_dev alone would not reveal this border.
  auto run = test::run_with_bind_mount(folder / "other-disk", folder / "tree/deep/mnt", [&] {
    // Elements of a braced list are evaluated from left to right, so each read sees the state just
    // after the removal before it. The first removal starts at the mount point itself, the second
    // meets it from above.
    return std::vector<std::string>{
        std::to_string(system_disk().remove_tree(folder / "tree/deep/mnt").value()),
        read_file(folder / "tree/deep/mnt/keep.dat"),
        std::to_string(system_disk().remove_tree(folder / "tree").value()),
        read_file(folder / "tree/deep/mnt/keep.dat"),
    };
  });
  if (!run.skipped.empty()) GTEST_SKIP() << "no mount can be made here: " << run.skipped;
  const std::string exdev = std::to_string(EXDEV);
  EXPECT_EQ(run.lines, (std::vector<std::string>{exdev, "kept", exdev, "kept"}));
  EXPECT_EQ(read_file(folder / "other-disk/keep.dat"), "kept");
}

TEST(DiskRemoveFile, RemovesLinksNotTargetsAndRefusesFolders) {
  test::TempFolder folder;
  write_file(folder / "target.txt", "t");
  fs::create_symlink(folder / "target.txt", folder / "link");
  fs::create_directory(folder / "dir");
  EXPECT_EQ(system_disk().remove_file(folder / "link"), std::error_code{});
  EXPECT_EQ(read_file(folder / "target.txt"), "t");
  EXPECT_EQ(system_disk().remove_file(folder / "dir"), system_error(EISDIR));
  // Finds the folder still there because the refused remove_file left it in place.
  EXPECT_EQ(system_disk().remove_empty_folder(folder / "dir"), std::error_code{});
  EXPECT_FALSE(anything_at(folder / "dir"));
}

TEST(DiskWriteFile, WritesANewFileAndNeverThroughALink) {
  test::TempFolder folder;
  write_file(folder / "outside.txt", "outside");
  fs::create_symlink(folder / "outside.txt", folder / "state.json");
  // The link itself gives way to a regular file with the new bytes, while the file it pointed to
  // keeps its text.
  ASSERT_EQ(system_disk().write_file(folder / "state.json", bytes_of("new"), FileKind::data), std::error_code{});
  EXPECT_EQ(read_file(folder / "state.json"), "new");
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(folder / "state.json")));
  EXPECT_EQ(read_file(folder / "outside.txt"), "outside");

  fs::create_directory(folder / "taken");
  EXPECT_EQ(system_disk().write_file(folder / "taken", bytes_of("x"), FileKind::data), system_error(EISDIR));
}

TEST(DiskWriteFile, AnExecutableIsRunnableWhateverTheUmask) {
  test::TempFolder folder;
  // This umask would cut a requested 0755 down to 0700, so the mode given at creation is not
  // enough for the result expected below. The umask belongs to the whole process, hence it is put
  // back before any assertion can leave the test.
  const mode_t previous = ::umask(077);
  auto written = system_disk().write_file(folder / "program", bytes_of("#!/bin/sh\n"), FileKind::executable);
  ::umask(previous);
  ASSERT_EQ(written, std::error_code{});
  EXPECT_EQ(fs::status(folder / "program").permissions(), fs::perms::owner_all | fs::perms::group_read |
                                                              fs::perms::group_exec | fs::perms::others_read |
                                                              fs::perms::others_exec);
}

TEST(DiskSyncFolder, FlushesAFolderAndNamesWhatIsMissing) {
  test::TempFolder folder;
  EXPECT_EQ(sync_folder(folder.path()), std::error_code{});
  EXPECT_EQ(system_disk().sync_folder(folder.path()), std::error_code{});
  EXPECT_EQ(sync_folder(folder / "missing"), system_error(ENOENT));
}

TEST(FolderLock, EverySpellingOfAFolderIsOneKey) {
  test::TempFolder folder;
  fs::create_directories(folder / "g/sub");
  fs::create_directory_symlink(folder / "g", folder / "link");
  // The key has to come from the resolved folder, not from the text given; otherwise g, g/./ and
  // link would be three locks on one folder and exclude nobody.
  const std::string key = folder_lock_key(folder / "g");
  for (const std::string& spelling :
       {(folder / "g").string() + "/", (folder / "g").string() + "/./", (folder / "g/sub/..").string(),
        (folder / "link").string(), (folder / "g").string() + "//"}) {
    EXPECT_EQ(folder_lock_key(spelling), key) << spelling;
  }
  EXPECT_NE(folder_lock_key(folder / "g/sub"), key);
}

TEST(FolderLock, HoldsAnAdvisoryLockOnTheFolderItselfUntilReleased) {
  test::TempFolder folder;
  fs::create_directory(folder / "game");
  // Another holder's view: a descriptor of its own, as another process has.
  UniqueFd other(::open((folder / "game").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(other);
  {
    auto held = FolderLock::hold(folder / "game/").value();
    // A flock belongs to an open file description, so a separately opened descriptor conflicts
    // with the holder even within one process. LOCK_NB makes it fail with EWOULDBLOCK instead of
    // waiting.
    EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(errno, EWOULDBLOCK);
  }
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  // The lock is taken on the folder's own descriptor, so no lock file is left inside.
  EXPECT_TRUE(fs::is_empty(folder / "game"));

  // A folder that does not exist yet is locked within this process only, and is not created.
  { auto held = FolderLock::hold(folder / "not-yet").value(); }
  EXPECT_FALSE(anything_at(folder / "not-yet"));
}

TEST(FolderLock, WaitsABoundedTimeAndThenAnswersTheReason) {
  using namespace std::chrono_literals;
  test::TempFolder folder;
  fs::create_directory(folder / "game");
  // The same text is expected whether the holder is another descriptor or another thread here. It
  // quotes the key, so asking for game/ gives it as well.
  const std::string reason =
      "the folder " + folder_lock_key(folder / "game") + " stays locked by another command or launcher (waited 50 ms)";

  // Held by another process for good.
  UniqueFd other(::open((folder / "game").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(FolderLock::hold(folder / "game", 50ms), std::unexpected(reason));
  // Only the lower bound is checked, since a busy machine may take longer than 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);

  // Let go of while a holder waits: the holder gets it.
  std::jthread letting_go([&] {
    std::this_thread::sleep_for(30ms);
    ::flock(other.get(), LOCK_UN);
  });
  // The lock obtained here is a temporary and is released at the end of the statement, so the
  // later hold finds the folder free. The 10 s is only a ceiling; the other thread lets go after
  // about 30 ms.
  EXPECT_TRUE(FolderLock::hold(folder / "game", 10s).has_value());
  letting_go.join();

  // Held within this process by another command.
  auto held = FolderLock::hold(folder / "game");
  ASSERT_TRUE(held.has_value());
  // The rival is a thread joined within the statement, so held stays alive for the whole attempt.
  std::jthread([&] { EXPECT_EQ(FolderLock::hold(folder / "game/", 50ms), std::unexpected(reason)); }).join();
  EXPECT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), -1) << "still the first holder's";
}

}  // namespace
}  // namespace orlek::files
