/*
 * Checks how files and folders are deleted, looked up and hashed, working on real entries in a
 * temporary folder. Two ways of deleting are set against each other: one takes files, whole
 * folders and links and tries up to three times, the other takes a file or a link and tries once.
 * Where an error has to be forced, a fake disk goes in as the last argument; it is given its
 * failures before the call and asked for its recorded calls afterwards. A result tests as true on
 * success and otherwise carries the finished message.
 */
#include "main/file_commands.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "support/fake_disk.hpp"
#include "support/log_capture.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace orlek::main {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

using Op = test::FakeDisk::Operation;

// The pause grows from this value, 1 ms and then 2 ms, so a case that uses up its three attempts
// waits about 3 ms.
const DeleteRetryTiming short_pauses{milliseconds(1)};

TEST(DeleteFileIfExists, RemovesFilesWholeFoldersAndLinksButNotWhatTheyPointTo) {
  test::TempFolder folder;
  test::write_file(folder / "game.zip", "zip");
  test::write_file(folder / "tree/a/b.txt", "b");
  test::write_file(folder / "kept/inside.txt", "kept");
  test::write_file(folder / "kept.txt", "kept");
  fs::create_directory_symlink(folder / "kept", folder / "folder-link");
  fs::create_symlink(folder / "kept.txt", folder / "file-link");
  fs::create_symlink(folder / "nowhere", folder / "dangling");

  // The last name was never created: a path with nothing behind it counts as deleted, not as an
  // error.
  for (const char* name : {"game.zip", "tree", "folder-link", "file-link", "dangling", "missing"}) {
    EXPECT_TRUE(delete_file_if_exists((folder / name).string(), short_pauses)) << name;
    // The status is taken without following links. A plain exists() follows them, so it would say
    // false for "dangling" even if the link were still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
  }
  EXPECT_EQ(test::read_file(folder / "kept/inside.txt"), "kept");
  EXPECT_EQ(test::read_file(folder / "kept.txt"), "kept");
}

TEST(DeleteFileIfExists, TriesThreeTimesAndNamesTheLastError) {
  test::TempFolder folder;
  test::write_file(folder / "locked.dll", "x");
  const std::string path = (folder / "locked.dll").string();
  test::LogCapture log;
  test::FakeDisk disk;
  // Three different errors, used up one per attempt, show that each gets its own log line and that
  // the final message quotes the third, EROFS (30), not the first.
  for (int error : {ETXTBSY, EACCES, EROFS}) disk.fail({.operation = Op::remove_file, .error = error, .times = 1});

  auto started = std::chrono::steady_clock::now();
  auto result = delete_file_if_exists(path, {milliseconds(20)}, disk);
  auto waited = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.error(), "Cannot delete " + path +
                                " after 3 attempts. Last error: Read-only file system (os error 30). Please close any "
                                "programs that might be using this file and try again.");
  EXPECT_EQ(disk.calls(),
            (std::vector<std::string>{"remove_file locked.dll", "remove_file locked.dll", "remove_file locked.dll"}));
  // Three attempts have two pauses between them. This is a lower bound because a sleep may overrun
  // but must not end early.
  EXPECT_GE(waited, milliseconds(60));  // 20 ms, then 40 ms
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "Attempt 1/3: File " + path + " is being used by another process",
                                "Attempt 2/3: Access denied for file " + path,
                                "Attempt 3/3: Error 30 deleting file " + path,
                            }));
}

TEST(DeleteFileIfExists, ASuccessOnALaterAttemptIsSuccess) {
  test::TempFolder folder;
  test::write_file(folder / "tree/x", "x");
  test::FakeDisk disk;
  // The single failure is spent on the first attempt, so the second reaches the real folder. A
  // folder goes through remove_tree as a whole, and the retry repeats that same call.
  disk.fail({.operation = Op::remove_tree, .error = EBUSY, .times = 1});
  EXPECT_TRUE(delete_file_if_exists((folder / "tree").string(), short_pauses, disk));
  EXPECT_EQ(disk.calls(), (std::vector<std::string>{"remove_tree tree", "remove_tree tree"}));
  EXPECT_FALSE(fs::exists(folder / "tree"));
}

TEST(DeleteFileIfExists, AFolderHoldingAnotherFileSystemKeepsThatFileSystemsFiles) {
  test::TempFolder folder;
  test::write_file(folder / "other-disk/keep.dat", "kept");
  test::write_file(folder / "tree/a.txt", "a");
  fs::create_directories(folder / "tree/mnt");
  const std::string tree = (folder / "tree").string();
  // The kept file is read inside the callback, while the mount is still in place; the findings
  // come back as lines and are compared afterwards.
  auto run = test::run_with_bind_mount(folder / "other-disk", folder / "tree/mnt", [&] {
    auto deleted = delete_file_if_exists(tree, short_pauses);
    return std::vector<std::string>{deleted ? "deleted" : deleted.error(),
                                    test::read_file(folder / "tree/mnt/keep.dat")};
  });
  if (!run.skipped.empty()) GTEST_SKIP() << "no mount can be made here: " << run.skipped;
  // Reaching the mounted folder gives EXDEV (18), which is retried like other errors and then
  // reported. The second line shows that the file behind the mount survived all three attempts.
  EXPECT_EQ(run.lines, (std::vector<std::string>{"Cannot delete " + tree +
                                                     " after 3 attempts. Last error: Invalid cross-device link (os "
                                                     "error 18). Please close any programs that might be using this "
                                                     "file and try again.",
                                                 "kept"}));
  EXPECT_EQ(test::read_file(folder / "other-disk/keep.dat"), "kept");
}

TEST(ForceDeleteFile, RemovesAFileOnceAndReportsWhatStays) {
  test::TempFolder folder;
  test::write_file(folder / "a.asi", "a");
  test::write_file(folder / "locked.asi", "b");
  test::write_file(folder / "mods/x.cs", "c");
  const std::string locked = (folder / "locked.asi").string();
  const std::string mods = (folder / "mods").string();

  EXPECT_TRUE(force_delete_file((folder / "a.asi").string()));
  EXPECT_FALSE(fs::exists(folder / "a.asi"));
  EXPECT_TRUE(force_delete_file((folder / "missing").string()));
  // A stray plugin planted as a link: the link goes, what it points to stays.
  test::write_file(folder / "elsewhere/x.asi", "target");
  fs::create_symlink(folder / "elsewhere/x.asi", folder / "x.asi");
  EXPECT_TRUE(force_delete_file((folder / "x.asi").string()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "x.asi")));
  EXPECT_EQ(test::read_file(folder / "elsewhere/x.asi"), "target");

  test::FakeDisk disk;
  // With one failure queued, a second attempt would succeed and remove the file. One recorded call
  // and a file that is still there therefore prove that nothing was retried.
  disk.fail({.operation = Op::remove_file, .error = ETXTBSY, .times = 1});
  EXPECT_EQ(force_delete_file(locked, disk).error(), "Cannot delete file " + locked + ": Text file busy (os error 26)");
  EXPECT_EQ(disk.calls().size(), 1u);
  EXPECT_TRUE(fs::exists(locked));

  // Unlike delete_file_if_exists, this function refuses a folder with EISDIR (21) and leaves its
  // contents alone.
  EXPECT_EQ(force_delete_file(mods).error(), "Cannot delete file " + mods + ": Is a directory (os error 21)");
  EXPECT_EQ(test::read_file(folder / "mods/x.cs"), "c");
}

TEST(FileChecks, FoldersAndFilesFollowingLinks) {
  test::TempFolder folder;
  test::write_file(folder / "file.txt", "x");
  fs::create_directory(folder / "dir");
  fs::create_symlink(folder / "file.txt", folder / "file-link");
  fs::create_directory_symlink(folder / "dir", folder / "dir-link");
  struct Case {
    std::string path;
    bool folder;
    bool file;
  };
  // A link answers as its target does, so "dir-link" is a folder and not a file. A missing path
  // and an empty one are neither, and both give false instead of an error.
  for (const Case& c : std::vector<Case>{{(folder / "file.txt").string(), false, true},
                                         {(folder / "dir").string(), true, false},
                                         {(folder / "file-link").string(), false, true},
                                         {(folder / "dir-link").string(), true, false},
                                         {(folder / "missing").string(), false, false},
                                         {"", false, false}}) {
    EXPECT_EQ(check_folder_exists(c.path), c.folder) << c.path;
    EXPECT_EQ(check_file_exists(c.path), c.file) << c.path;
  }
}

TEST(FileCommands, ProtectedListAndFileHash) {
  EXPECT_EQ(get_protected_file_list(), (std::vector<std::string>{"gtaweap3.ttf", "gtaweap3.ttf.bak"}));
  test::TempFolder folder;
  test::write_file(folder / "empty", "");
  // This is the SHA-256 of zero bytes: an empty file is hashed like any other. The digest is
  // expected in lower-case hex.
  EXPECT_EQ(hash_file_sha256((folder / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The system's error text stands alone here, without the path or a leading phrase such as the
  // delete functions add.
  EXPECT_EQ(hash_file_sha256((folder / "missing").string()).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orlek::main
