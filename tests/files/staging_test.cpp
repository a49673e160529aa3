/*
 * Exercises writing a file or folder under a temporary dotted name beside its target, or under no
 * name at all, and putting it in place in one step on commit. The tests plant what an earlier or
 * concurrent run could leave, such as leftovers, locked files, links and mounts, then compare
 * contents and folder listings afterwards. A lock on the staging file tells a live writer from a
 * dead one, for the next write as well as for the reclaim that clears leftovers. Commit is the
 * step that changes the target; a staged file destroyed before it leaves the old content standing.
 */
#include "files/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "core/written_bytes_reader.hpp"
#include "files/staged_file.hpp"
#include "files/unique_fd.hpp"
#include "support/mount_namespace.hpp"
#include "support/temp_folder.hpp"

namespace orlek::files {
namespace {

namespace fs = std::filesystem;

// Names come back sorted because a directory iterator promises no order, so tests can compare
// whole lists. Dotted names are included, which is how a forgotten staging file shows up as a
// failure.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A writer of another run that is still alive: it holds the lock of the entry.
UniqueFd hold_lock_of(const fs::path& entry) {
  // A flock lock belongs to the open file description, not to the process. The code under test
  // opens the entry again, so it meets this lock as if another process held it. LOCK_NB turns a
  // lock that is already taken into a failed check instead of a hang.
  UniqueFd fd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd) << entry;
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  // The lock goes with the descriptor: the caller must keep the returned value alive for as long
  // as the writer is meant to live.
  return fd;
}

TEST(StagedFile, TheLeftoverOfAKilledRunIsTakenOverByTheNextWrite) {
  test::TempFolder folder;
  // The leftover is far longer than the two bytes written next, so one that was reused without
  // being cut would show as a tail of x behind "{}".
  test::write_file(folder / ".state.json.part", std::string(100'000, 'x'));  // nobody holds it
  ASSERT_TRUE(replace_file_content(folder / "state.json", "{}"));
  EXPECT_EQ(test::read_file(folder / "state.json"), "{}");
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(StagedFile, ANameHeldByALiveWriterIsLeftToIt) {
  test::TempFolder folder;
  test::write_file(folder / ".state.json.part", "in the middle of a write");
  // Must stay in scope to the end of the test. Closing it would release the lock and turn the
  // entry into a plain leftover that may be taken over.
  UniqueFd other_writer = hold_lock_of(folder / ".state.json.part");

  auto staged = StagedFile::create(folder / "state.json");
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_NE(staged->temporary_path(), folder / ".state.json.part");
  // The fallback name keeps the dotted prefix of the target, so it can still be recognised as a
  // staging name of state.json.
  EXPECT_TRUE(staged->temporary_path().filename().string().starts_with(".state.json."));
  ASSERT_TRUE(staged->write("new"));
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(test::read_file(folder / "state.json"), "new");
  EXPECT_EQ(test::read_file(folder / ".state.json.part"), "in the middle of a write");
  // The held entry is still there with its content, and the writer's own fallback name is gone
  // after the commit.
  EXPECT_EQ(listing(folder.path()), (std::vector<std::string>{".state.json.part", "state.json"}));
}

TEST(StagedFile, ALinkUnderTheStagingNameIsNeverWrittenThrough) {
  test::TempFolder folder;
  test::write_file(folder / "outside.txt", "untouched");
  // Opening this name for writing in the ordinary way would follow the link and cut outside.txt.
  fs::create_symlink(folder / "outside.txt", folder / ".state.json.part");
  ASSERT_TRUE(replace_file_content(folder / "state.json", "{}"));
  EXPECT_EQ(test::read_file(folder / "outside.txt"), "untouched");
  EXPECT_EQ(test::read_file(folder / "state.json"), "{}");
  // The link is gone too: had it been renamed into place, state.json would be a link, and had it
  // been kept, a third name would be listed.
  EXPECT_EQ(listing(folder.path()), (std::vector<std::string>{"outside.txt", "state.json"}));
}

// A hard link cannot be told from a plain file by its type, as both are regular files. Writing to
// it or cutting it would change outside.txt, which is the same inode under another name.
TEST(StagedFile, AHardLinkUnderTheStagingNameIsNeverWrittenThrough) {
  test::TempFolder scratch;
  const fs::path root = scratch / "game";
  const fs::path outside = scratch / "outside.txt";
  test::write_file(outside, "untouched");
  struct Case {
    const char* destination;
    const char* staging;
    // Chooses the way of staging: through the root folder with a relative path, or by the full
    // path of the target.
    bool beneath;
  };
  for (const Case& row :
       {Case{"game.bin", ".game.bin.part", true}, Case{"mod-whitelist.json", ".mod-whitelist.json.part", false},
        Case{"mods/x.asi", "mods/.x.asi.part", true}}) {
    SCOPED_TRACE(row.destination);
    // The first row also makes the root itself, since the parent of its staging name is the root.
    fs::create_directories((root / row.staging).parent_path());
    fs::create_hard_link(outside, root / row.staging);
    auto staged = row.beneath ? StagedFile::create_beneath(root, row.destination, false)
                              : StagedFile::create(root / row.destination);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->write("the launcher's own content"));
    ASSERT_TRUE(staged->commit());
    EXPECT_EQ(test::read_file(root / row.destination), "the launcher's own content");
    EXPECT_EQ(test::read_file(outside), "untouched");
    // The link made above raised the count to 2. It is 1 again only if the planted name was
    // unlinked, and not renamed onto the target. The next row links the same file again and relies
    // on this.
    EXPECT_EQ(fs::hard_link_count(outside), 1u);
    EXPECT_FALSE(fs::exists(root / row.staging));
  }
}

TEST(StagingFile, OnlyALeftoverWithContentIsCut) {
  test::TempFolder folder;
  // An empty leftover is taken as it is: cutting it would change it all the same (its times, and on
  // ext4 a flush at its last close).
  test::write_file(folder / ".empty.bin.part", "");
  // Access and modification time are both set far in the past, so a change made by the open stands
  // out whatever the resolution of the clock.
  const timespec long_ago[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (folder / ".empty.bin.part").c_str(), long_ago, 0), 0);
  test::write_file(folder / ".full.bin.part", std::string(10'000, 'x'));

  auto empty = open_staging_file_in(AT_FDCWD, folder / "empty.bin");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->path, folder / ".empty.bin.part");
  // The time is read through the returned descriptor, so it is that of the very file which was
  // opened.
  struct stat info {};
  ASSERT_EQ(::fstat(empty->fd.get(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1'000'000'000) << "the empty leftover was truncated";

  auto full = open_staging_file_in(AT_FDCWD, folder / "full.bin");
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->path, folder / ".full.bin.part");
  // The 10,000 old bytes are gone as soon as the file is opened, before anything is written, so a
  // shorter new content cannot end in old bytes.
  EXPECT_EQ(fs::file_size(full->path), 0u);
}

// The descriptor that the process holds open on `folder`: the staged file's own folder descriptor.
int descriptor_of_folder(const fs::path& folder) {
  // Entries of /proc/self/fd are links to what each descriptor has open. The comparison is by
  // text, so the folder must be given as the kernel spells it: absolute and without links on the
  // way. The first match wins, and -1 means that none was found.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) == folder) return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// From here on every fsync of `fd` in this thread fails with EIO, as a disk that fails a folder's
// flush would; other calls go through. False where the filter cannot be installed.
bool fail_every_flush_of(int fd) {
  // A jump counts the instructions it skips, so the 5, 3 and 1 all land on the last line, which
  // allows the call. The architecture is checked first because system call numbers differ between
  // architectures. Only the low 32 bits of the argument are loaded, which is where a descriptor
  // lies on little-endian x86-64. The error line is reached when all three comparisons hold.
  const sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(fd), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // The cast is needed because the struct takes a pointer to non-const. The kernel copies the
  // program at installation, so the array may go out of scope afterwards.
  const sock_fprog filter{static_cast<unsigned short>(std::size(program)), const_cast<sock_filter*>(program)};
  // The order matters: without no_new_privs the kernel refuses a filter from an unprivileged
  // process.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Once the rename is done the new content is at the target, so a failed flush of the folder must
// not be answered as a failed write. The child reports by exit code: 0 for a commit that
// succeeded, 1 for one that failed, 2 for no working filter, 3 for a failed preparation.
TEST(StagedFile, ACommitThatRenamedSucceedsWhenTheFolderCannotBeFlushed) {
  test::TempFolder folder;
  test::write_file(folder / "state.json", "old");
  // The filter cannot be taken back, so it goes on a child of its own.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto staged = StagedFile::create(folder / "state.json");
    // Looked up after the create, since the descriptor wanted is the one that the staged file
    // itself opened.
    const int folder_fd = descriptor_of_folder(folder.path());
    // _exit runs no destructors, so the child's copy of the temporary folder is not torn down
    // under the parent, which still has to look into it. It also keeps the child from going on
    // with the rest of the test run.
    if (!staged || !staged->write("new") || folder_fd < 0) ::_exit(3);
    // Not installed, or not on this architecture (the filter knows x86-64 only).
    if (!fail_every_flush_of(folder_fd) || ::fsync(folder_fd) == 0) ::_exit(2);
    ::_exit(staged->commit() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An exit code exists only for a child that ended by itself; one killed by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status));
  const int answer = WEXITSTATUS(status);
  if (answer == 2) GTEST_SKIP() << "no seccomp filter can make the folder's flush fail on this system";
  ASSERT_NE(answer, 3) << "the staged file or its folder's descriptor was not found";
  EXPECT_EQ(answer, 0) << "the commit answered a failure";
  EXPECT_EQ(test::read_file(folder / "state.json"), "new");
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(StagedFile, AnUncommittedFileIsRemoved) {
  test::TempFolder folder;
  test::write_file(folder / "state.json", "old");
  {
    auto staged = StagedFile::create(folder / "state.json");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("half"));
    ASSERT_TRUE(staged->flush());
    // Read by path and not through the object, so this sees only what the flush has handed to the
    // system.
    EXPECT_EQ(test::read_file(staged->temporary_path()), "half");
  }
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"state.json"});
  EXPECT_EQ(test::read_file(folder / "state.json"), "old");
}

// What a check of the written content reads back: every way of staging opens the file for reading
// too, and the bytes still buffered are written out first.
TEST(StagedFile, WhatWasWrittenIsReadBackFromAnyByteOn) {
  // Appends the pieces in the order they arrive, so a piece skipped, repeated or out of order
  // makes the text differ.
  struct Collector final : core::WrittenBytesReader {
    std::string bytes;
    void read(std::span<const std::byte> piece) override {
      bytes.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    }
  };
  // 36 bytes are not a multiple of the 8 given as the buffer size: four full buffers and 4 bytes
  // over.
  const std::string content = "0123456789abcdefghijklmnopqrstuvwxyz";
  enum class Staging { under_a_new_name, over_a_leftover, unnamed };
  for (const Staging staging : {Staging::under_a_new_name, Staging::over_a_leftover, Staging::unnamed}) {
    SCOPED_TRACE(static_cast<int>(staging));
    test::TempFolder folder;
    if (staging == Staging::over_a_leftover) test::write_file(folder / ".state.json.part", "left by a killed run");
    auto staged = staging == Staging::unnamed
                      ? StagedFile::create_unnamed_in(UniqueFd(::open(folder.path().c_str(), O_RDONLY | O_DIRECTORY)),
                                                      folder.path(), "state.json", 8, system_disk())
                      : StagedFile::create(folder / "state.json", 8);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_TRUE(staged->write(content));  // the last bytes wait in the buffer
    // Smaller than the content on purpose, so reading back takes several rounds: 36 bytes need at
    // least eight pieces of 5, and the 19 bytes from 17 on need four.
    std::array<std::byte, 5> block{};
    // The last start is the end of the file. Reading from there succeeds and yields nothing, as
    // substr(36) of 36 characters is empty.
    for (const std::uint64_t from : {std::uint64_t{0}, std::uint64_t{17}, std::uint64_t{content.size()}}) {
      Collector read;
      ASSERT_TRUE(staged->read_back(read, from, block));
      EXPECT_EQ(read.bytes, content.substr(from)) << from;
    }
    ASSERT_TRUE(staged->commit());
    // Whole even after three reads, so reading back must not disturb what the commit writes out.
    EXPECT_EQ(test::read_file(folder / "state.json"), content);
  }
}

// A game folder with `mods/link -> {outside}` planted in it.
class StagedBeneath : public ::testing::Test {
 protected:
  StagedBeneath() {
    fs::create_directories(root / "mods");
    fs::create_directories(outside);
    test::write_file(outside / "plugin.asi", "untouched");
    fs::create_directory_symlink(outside, root / "mods/link");
  }

  // Declared first because the two paths below are built from it, and members are initialised in
  // the order of their declaration.
  test::TempFolder scratch;
  fs::path root = scratch / "game";
  fs::path outside = scratch / "elsewhere";
};

TEST_F(StagedBeneath, TheTargetIsWrittenOnlyOnCommit) {
  test::write_file(root / "mods/plugin.asi", "old");
  auto staged = StagedFile::create_beneath(root, "mods/plugin.asi", false);
  ASSERT_TRUE(staged) << staged.error();
  // The staging file lies in the folder of its target, so the rename stays within one folder and
  // is a single step.
  EXPECT_EQ(staged->temporary_path(), root / "mods/.plugin.asi.part");
  ASSERT_TRUE(staged->write("new"));
  ASSERT_TRUE(staged->flush());
  EXPECT_EQ(test::read_file(root / "mods/plugin.asi"), "old");
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(test::read_file(root / "mods/plugin.asi"), "new");
  // The planted link is still there, and the staging name is not.
  EXPECT_EQ(listing(root / "mods"), (std::vector<std::string>{"link", "plugin.asi"}));
}

// The second path has a missing folder behind the link. With folders to be created, following the
// link would make `new` inside the outside folder, so the refusal has to come at the link itself,
// before anything is made.
TEST_F(StagedBeneath, ALinkOnTheWayIsRefusedAndNothingIsWrittenElsewhere) {
  for (bool create_folders : {false, true}) {
    for (const char* relative : {"mods/link/plugin.asi", "mods/link/new/plugin.asi"}) {
      SCOPED_TRACE(relative);
      auto staged = StagedFile::create_beneath(root, relative, create_folders);
      ASSERT_FALSE(staged.has_value());
      EXPECT_EQ(staged.error(), "Too many levels of symbolic links (os error 40)");
    }
  }
  // The one file planted by the fixture is all there is: neither a staging file nor a folder went
  // through the link.
  EXPECT_EQ(listing(outside), std::vector<std::string>{"plugin.asi"});
  EXPECT_EQ(test::read_file(outside / "plugin.asi"), "untouched");
}

TEST_F(StagedBeneath, MissingFoldersAreMadeOnlyWhenAsked) {
  auto refused = StagedFile::create_beneath(root, "mods/new/plugin.asi", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
  // A refused attempt leaves no half-made path behind.
  EXPECT_FALSE(fs::exists(root / "mods/new"));

  auto staged = StagedFile::create_beneath(root, "mods/new/plugin.asi", true);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->write("made"));
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(test::read_file(root / "mods/new/plugin.asi"), "made");
}

TEST_F(StagedBeneath, ALinkInTheTargetsPlaceIsReplacedNotWrittenThrough) {
  fs::create_symlink(outside / "plugin.asi", root / "mods/plugin.asi");
  auto staged = StagedFile::create_beneath(root, "mods/plugin.asi", false);
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->write("new"));
  ASSERT_TRUE(staged->commit());
  // Asked of the entry itself. Reading the content alone would follow a link and could not tell a
  // replaced link from one written through.
  EXPECT_FALSE(fs::is_symlink(root / "mods/plugin.asi"));
  EXPECT_EQ(test::read_file(root / "mods/plugin.asi"), "new");
  EXPECT_EQ(test::read_file(outside / "plugin.asi"), "untouched");
}

// Staged without a name: the folder shows nothing of the file until its commit names it, and a file
// never committed leaves nothing. What stands at the target is replaced in one step, a link as a link.
TEST_F(StagedBeneath, AnUnnamedFileAppearsOnlyAtItsCommitInPlaceOfWhatStoodThere) {
  // Holds just `link`, as the fixture puts nothing else into mods. A committed row must add one
  // name to this list and no other.
  const std::vector<std::string> before = listing(root / "mods");
  struct Case {
    const char* at_target;  // nothing, an old file, or a link to a file outside
    bool commit;
  };
  for (const Case row : {Case{"nothing", true}, Case{"file", true}, Case{"link", true}, Case{"file", false}}) {
    SCOPED_TRACE(std::string(row.at_target) + (row.commit ? ", committed" : ", dropped"));
    // Makes the rows independent: what the row before committed is removed. A link is removed as a
    // link, and a missing file is no error, as in the first row.
    fs::remove(root / "mods/plugin.asi");
    // The string_view makes this compare characters; two const char pointers would compare as
    // addresses.
    if (row.at_target == std::string_view("file")) test::write_file(root / "mods/plugin.asi", "old");
    if (row.at_target == std::string_view("link")) fs::create_symlink(outside / "plugin.asi", root / "mods/plugin.asi");
    // The listing with the row's own target in place. It must not change until the commit, and not
    // at all in the dropped row.
    const std::vector<std::string> standing = listing(root / "mods");
    {
      // The staged file takes this descriptor over by the move below, so the test must not use it
      // again.
      UniqueFd folder(::open((root / "mods").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      auto staged = StagedFile::create_unnamed_in(std::move(folder), root / "mods", "plugin.asi", 4096, system_disk());
      ASSERT_TRUE(staged) << staged.error();
      // More than twice the 4096 given as the buffer size, so content reaches the file in more
      // than one write.
      ASSERT_TRUE(staged->write(std::string(10'000, 'n')));
      ASSERT_TRUE(staged->flush());
      EXPECT_EQ(listing(root / "mods"), standing);
      if (row.commit) {
        ASSERT_TRUE(staged->commit());
      }
    }
    if (row.commit) {
      EXPECT_FALSE(fs::is_symlink(root / "mods/plugin.asi"));
      EXPECT_EQ(test::read_file(root / "mods/plugin.asi"), std::string(10'000, 'n'));
      std::vector<std::string> expected = before;
      expected.push_back("plugin.asi");
      std::ranges::sort(expected);
      EXPECT_EQ(listing(root / "mods"), expected);
    } else {
      // Checked after the block has ended, when the staged file is destroyed and the system has
      // dropped a file that never got a name.
      EXPECT_EQ(listing(root / "mods"), standing);
      EXPECT_EQ(test::read_file(root / "mods/plugin.asi"), "old");
    }
  }
  EXPECT_EQ(test::read_file(outside / "plugin.asi"), "untouched");
}

TEST(StagingFolder, ALeftoverFolderIsRemovedAndAHeldOneLeftAlone) {
  test::TempFolder folder;
  // Nested on purpose: clearing this leftover takes a recursive removal, as a plain rmdir fails on
  // a folder with entries.
  test::write_file(folder / ".cache.part" / "deep" / "file.txt", "left by a killed run");
  {
    auto staging = create_staging_folder(folder / "cache");
    ASSERT_TRUE(staging) << staging.error();
    EXPECT_EQ(staging->path, folder / ".cache.part");
    EXPECT_TRUE(fs::is_empty(staging->path));

    // While it is held, another writer gets a folder of its own.
    auto second = create_staging_folder(folder / "cache");
    ASSERT_TRUE(second) << second.error();
    // `staging` is still in scope and holds its folder, so the usual name is taken and must not be
    // emptied for the second writer.
    EXPECT_NE(second->path, staging->path);
    EXPECT_TRUE(fs::is_directory(second->path));
  }
}

// Renaming the old folder aside and deleting it would reach through the mount into the disk behind
// it. The swap has to find the mount at any depth, here two levels down, and refuse before it
// moves anything.
TEST(StagingFolder, ASwapRefusesAnOldFolderThatHoldsAMountAndChangesNothing) {
  test::TempFolder folder;
  test::write_file(folder / "disk/keep.dat", "kept");
  test::write_file(folder / "cache/old.bin", "old");
  fs::create_directories(folder / "cache/deep/shared");
  test::write_file(folder / "new/new.bin", "new");
  // The mount exists only during this callback. Its findings come back as lines of text and are
  // compared outside.
  auto run = test::run_with_bind_mount(folder / "disk", folder / "cache/deep/shared", [&] {
    auto swapped = swap_in_folder(folder / "new", folder / "cache");
    return std::vector<std::string>{
        swapped ? "swapped"
                : swapped.error().mount.value_or("no mount named").string() + ": " + swapped.error().message,
        test::read_file(folder / "cache/deep/shared/keep.dat"),
    };
  });
  if (!run.skipped.empty()) GTEST_SKIP() << "no mount can be made here: " << run.skipped;
  // The error names the mount point, not the folder to be swapped. The second line is read through
  // the mount after the refusal, so the mount was still in place and its file intact.
  EXPECT_EQ(run.lines,
            (std::vector<std::string>{
                (folder / "cache/deep/shared").string() + ": Invalid cross-device link (os error 18)", "kept"}));
  EXPECT_EQ(test::read_file(folder / "cache/old.bin"), "old");
  EXPECT_EQ(test::read_file(folder / "new/new.bin"), "new");
  // No staging name and no old folder moved aside is left from the refused swap.
  EXPECT_EQ(listing(folder.path()), (std::vector<std::string>{"cache", "disk", "new"}));
}

// A folder with every kind of entry that a reclaim meets: what it may remove and what it must not.
class StagingReclaim : public ::testing::Test {
 protected:
  StagingReclaim() {
    test::write_file(outside / "target.txt", "outside");
    test::write_file(outside / ".beyond.asi.part", "behind a link");
    // Three of these may go: the two dotted .part files at the top and sub/.deep.asi.part. The
    // others each miss one condition: a lock is held, the leading dot is absent, nothing stands
    // between dot and suffix, the suffix differs, or the file lies in a staging folder.
    for (const char* name :
         {".big.asi.63f4e311.part", ".orlek-standard.zip.part", ".held.asi.part", "notes.part", ".part", ".hidden.txt",
          "sub/.deep.asi.part", "sub/plain.asi", ".cache.part/.inner.part", ".cache.old/.inner.part"}) {
      test::write_file(game / name, std::string(1000, 'k'));
    }
    fs::create_symlink(outside / "target.txt", game / ".linked.part");
    // A regular file with a fitting name and no lock, but with a second name elsewhere, so its
    // link count is 2 and it must stay.
    fs::create_hard_link(outside / "target.txt", game / ".shared.part");
    fs::create_directory_symlink(outside, game / "linked");
    ::mkfifo((game / ".fifo.part").c_str(), 0644);
    // Taken last, once the file exists, and kept in a member so that the lock lasts through the
    // whole test.
    held = hold_lock_of(game / ".held.asi.part");
  }

  // What must stay whatever the reclaim (the removable ones are checked by each test).
  void expect_the_rest_untouched() {
    for (const char* name :
         {".held.asi.part", "notes.part", ".part", ".hidden.txt", "sub/plain.asi", ".cache.part/.inner.part",
          ".cache.old/.inner.part", ".linked.part", ".shared.part", ".fifo.part"}) {
      // symlink_status looks at the entry itself: .linked.part counts as a link, whether or not
      // its target exists.
      EXPECT_TRUE(fs::exists(fs::symlink_status(game / name))) << name;
    }
    EXPECT_EQ(test::read_file(outside / "target.txt"), "outside");
    EXPECT_TRUE(fs::exists(outside / ".beyond.asi.part"));
  }

  test::TempFolder scratch;
  fs::path game = scratch / "game";
  fs::path outside = scratch / "outside";
  UniqueFd held;
};

TEST_F(StagingReclaim, AFolderLosesOnlyTheStagingFilesThatNoWriterHolds) {
  // Goes through the one folder and does not descend, which is why the leftover in sub survives
  // here and not in the next test.
  reclaim_staging_files_in(game);
  EXPECT_FALSE(fs::exists(game / ".big.asi.63f4e311.part"));
  EXPECT_FALSE(fs::exists(game / ".orlek-standard.zip.part"));
  EXPECT_TRUE(fs::exists(game / "sub/.deep.asi.part")) << "only the folder itself";
  expect_the_rest_untouched();
}

TEST_F(StagingReclaim, ATreeIsReclaimedBelowWithoutLinksOrStagingFolders) {
  reclaim_staging_files_below(game);
  EXPECT_FALSE(fs::exists(game / ".big.asi.63f4e311.part"));
  EXPECT_FALSE(fs::exists(game / ".orlek-standard.zip.part"));
  EXPECT_FALSE(fs::exists(game / "sub/.deep.asi.part"));
  expect_the_rest_untouched();
}

TEST_F(StagingReclaim, TheFoldersOfTheFilesAboutToBeWrittenAreReclaimedEachOnce) {
  // Two files share `sub`, and the others lead through a link, above the root and into a missing
  // folder. None of those three may stop the reclaim of `sub` or carry it outside the game folder.
  const std::vector<std::string> files = {"sub/plain.asi", "sub/other.asi", "linked/x.asi", "../x.asi",
                                          "missing/y.asi"};
  reclaim_staging_files_beside(game, files);
  EXPECT_TRUE(fs::exists(game / ".big.asi.63f4e311.part")) << "no file of the list lies at the top";
  EXPECT_FALSE(fs::exists(game / "sub/.deep.asi.part"));
  expect_the_rest_untouched();
}

TEST_F(StagingReclaim, AFileBeingStagedIsLeftToItsWriter) {
  auto staged = StagedFile::create(game / "sub" / "new.asi");
  ASSERT_TRUE(staged) << staged.error();
  ASSERT_TRUE(staged->write("being written"));
  ASSERT_TRUE(staged->flush());
  // Runs while the staged file is open. Its name has the form that a reclaim removes, so only its
  // writer's lock keeps it in place for the commit.
  reclaim_staging_files_below(game);
  EXPECT_TRUE(fs::exists(staged->temporary_path()));
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(test::read_file(game / "sub" / "new.asi"), "being written");
}

}  // namespace
}  // namespace orlek::files
