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

std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A writer of another run that is still alive: it holds the lock of the entry.
UniqueFd hold_lock_of(const fs::path& entry) {
  UniqueFd fd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(fd) << entry;
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

TEST(StagedFile, TheLeftoverOfAKilledRunIsTakenOverByTheNextWrite) {
  test::TempFolder folder;
  test::write_file(folder / ".state.json.part", std::string(100'000, 'x'));  // nobody holds it
  ASSERT_TRUE(replace_file_content(folder / "state.json", "{}"));
  EXPECT_EQ(test::read_file(folder / "state.json"), "{}");
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"state.json"});
}

TEST(StagedFile, ANameHeldByALiveWriterIsLeftToIt) {
  test::TempFolder folder;
  test::write_file(folder / ".state.json.part", "in the middle of a write");
  UniqueFd other_writer = hold_lock_of(folder / ".state.json.part");

  auto staged = StagedFile::create(folder / "state.json");
  ASSERT_TRUE(staged) << staged.error();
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
    auto staged = StagedFile::create(folder / "state.json");
    ASSERT_TRUE(staged);
    ASSERT_TRUE(staged->write("half"));
    ASSERT_TRUE(staged->flush());
    EXPECT_EQ(test::read_file(staged->temporary_path()), "half");
  }
  EXPECT_EQ(listing(folder.path()), std::vector<std::string>{"state.json"});
  EXPECT_EQ(test::read_file(folder / "state.json"), "old");
}

TEST(StagingFolder, ALeftoverFolderIsRemovedAndAHeldOneLeftAlone) {
  test::TempFolder folder;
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
