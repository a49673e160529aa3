/*
 * Checks that new content is built under a hidden `.name.part` sibling and reaches its target
 * through a commit. Each test plants a state in a fresh temporary folder, runs the staging calls,
 * then compares contents and sorted folder listings, so a stray staging file fails the test. A
 * `flock` on the entry tells a leftover from a live writer; that the name exists says nothing. The
 * `StagedBeneath` tests go through `create_beneath`, which takes a root and a relative path and
 * refuses a link on the way.
 */
#include "core/staging.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/staged_file.hpp"
#include "core/unique_fd.hpp"
#include "support/temp_folder.hpp"

namespace orlek::core {
namespace {

namespace fs = std::filesystem;

// Directory iteration has no fixed order, so the names are sorted to compare with a literal list.
// A dot sorts before letters, which puts `.state.json.part` ahead of `state.json`.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A writer of another run that is still alive: it holds the lock of the entry.
UniqueFd hold_lock_of(const fs::path& entry) {
  // A `flock` belongs to the open file description, so this separate open conflicts with the code
  // under test even inside one process.
  UniqueFd fd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd) << entry;
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

TEST(StagedFile, TheLeftoverOfAKilledRunIsTakenOverByTheNextWrite) {
  test::TempFolder folder;
  // The leftover is far longer than the new content, 100,000 bytes against 2: reusing it without
  // emptying it would leave x's behind `{}`.
  test::write_file(folder / ".state.json.part", std::string(100'000, 'x'));  // nobody holds it
  ASSERT_TRUE(replace_file_content(folder / "state.json", "{}"));
  EXPECT_EQ(test::read_file(folder / "state.json"), "{}");
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(StagedFile, ANameHeldByALiveWriterIsLeftToIt) {
  test::TempFolder folder;
  test::write_file(folder / ".state.json.part", "in the middle of a write");
  // The descriptor needs a named variable that lives to the end of the test, since closing it
  // would release the lock.
  UniqueFd other_writer = hold_lock_of(folder / ".state.json.part");

  auto staged = StagedFile::create(folder / "state.json");
  ASSERT_TRUE(staged) << staged.error();
  // Just the prefix of the fallback name is pinned; how the rest is chosen stays open.
  EXPECT_NE(staged->temporary_path(), folder / ".state.json.part");
  EXPECT_TRUE(staged->temporary_path().filename().string().starts_with(".state.json."));
  ASSERT_TRUE(staged->write("new"));
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(test::read_file(folder / "state.json"), "new");
  EXPECT_EQ(test::read_file(folder / ".state.json.part"), "in the middle of a write");
  EXPECT_EQ(listing(folder.path()), (std::vector<std::string>{".state.json.part", "state.json"}));
}

TEST(StagedFile, ALinkUnderTheStagingNameIsNeverWrittenThrough) {
  test::TempFolder folder;
  test::write_file(folder / "outside.txt", "untouched");
  // Opening the staging name through this link would truncate `outside.txt`. The final listing
  // also shows that the link itself is gone.
  fs::create_symlink(folder / "outside.txt", folder / ".state.json.part");
  ASSERT_TRUE(replace_file_content(folder / "state.json", "{}"));
  EXPECT_EQ(test::read_file(folder / "outside.txt"), "untouched");
  EXPECT_EQ(test::read_file(folder / "state.json"), "{}");
  EXPECT_EQ(listing(folder.path()), (std::vector<std::string>{"outside.txt", "state.json"}));
}

TEST(StagedFile, AnUncommittedFileIsRemoved) {
  test::TempFolder folder;
  test::write_file(folder / "state.json", "old");
  {
    // Leaving this block destroys `staged` without a commit, which has to remove the staging file.
    auto staged = StagedFile::create(folder / "state.json");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("half"));
    ASSERT_TRUE(staged->flush());
    // Read through the path, not the object, so the bytes must have left any buffer once `flush`
    // returns.
    EXPECT_EQ(test::read_file(staged->temporary_path()), "half");
  }
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"state.json"});
  EXPECT_EQ(test::read_file(folder / "state.json"), "old");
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

  // `scratch` has to stay first: both paths below are built from it, in declaration order.
  test::TempFolder scratch;
  fs::path root = scratch / "game";
  fs::path outside = scratch / "elsewhere";
};

TEST_F(StagedBeneath, TheTargetIsWrittenOnlyOnCommit) {
  test::write_file(root / "mods/plugin.asi", "old");
  auto staged = StagedFile::create_beneath(root, "mods/plugin.asi", false);
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->temporary_path(), root / "mods/.plugin.asi.part");
  ASSERT_TRUE(staged->write("new"));
  ASSERT_TRUE(staged->flush());
  EXPECT_EQ(test::read_file(root / "mods/plugin.asi"), "old");
  ASSERT_TRUE(staged->commit());
  EXPECT_EQ(test::read_file(root / "mods/plugin.asi"), "new");
  EXPECT_EQ(listing(root / "mods"), (std::vector<std::string>{"link", "plugin.asi"}));
}

TEST_F(StagedBeneath, ALinkOnTheWayIsRefusedAndNothingIsWrittenElsewhere) {
  for (bool create_folders : {false, true}) {
    // `link/new` does not exist, yet the error expected is the link's and not "No such file": the
    // walk must stop at the link before it looks for, or makes, anything behind it.
    for (const char* relative : {"mods/link/plugin.asi", "mods/link/new/plugin.asi"}) {
      SCOPED_TRACE(relative);
      auto staged = StagedFile::create_beneath(root, relative, create_folders);
      ASSERT_FALSE(staged.has_value());
      EXPECT_EQ(staged.error(), "Too many levels of symbolic links (os error 40)");
    }
  }
  EXPECT_EQ(listing(outside), std::vector<std::string>{"plugin.asi"});
  EXPECT_EQ(test::read_file(outside / "plugin.asi"), "untouched");
}

TEST_F(StagedBeneath, MissingFoldersAreMadeOnlyWhenAsked) {
  auto refused = StagedFile::create_beneath(root, "mods/new/plugin.asi", false);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "No such file or directory (os error 2)");
  // A refusal must not leave the missing folder behind.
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
  // Reading the target would give "new" even through a surviving link, so the link and the outside
  // file are checked separately.
  EXPECT_FALSE(fs::is_symlink(root / "mods/plugin.asi"));
  EXPECT_EQ(test::read_file(root / "mods/plugin.asi"), "new");
  EXPECT_EQ(test::read_file(outside / "plugin.asi"), "untouched");
}

TEST(StagingFolder, ALeftoverFolderIsRemovedAndAHeldOneLeftAlone) {
  test::TempFolder folder;
  // The leftover is nested, so taking it over needs a recursive removal before `is_empty` can
  // hold.
  test::write_file(folder / ".cache.part" / "deep" / "file.txt", "left by a killed run");
  {
    auto staging = create_staging_folder(folder / "cache");
    ASSERT_TRUE(staging) << staging.error();
    EXPECT_EQ(staging->path, folder / ".cache.part");
    EXPECT_TRUE(fs::is_empty(staging->path));

    // While it is held, another writer gets a folder of its own.
    auto second = create_staging_folder(folder / "cache");
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(second->path, staging->path);
    EXPECT_TRUE(fs::is_directory(second->path));
  }
}

}  // namespace
}  // namespace orlek::core
