/*
 * Opens folders below a root descriptor in two ways, by the kernel's own resolution and by a walk,
 * and holds both to the same table of results. Neither may pass through a symbolic link, not even
 * one whose target stays inside the root. The last test covers opening an entry's parent, where
 * the final name is handed back unresolved.
 */
#include "files/beneath.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "support/temp_folder.hpp"

namespace orlek::files {
namespace {

namespace fs = std::filesystem;

using Opener = std::function<std::expected<UniqueFd, BeneathFailure>(int, std::string_view, bool)>;

// The kernel's resolution and the walk that stands in for it where openat2 is missing.
const std::pair<const char*, Opener> openers[] = {
    {"kernel",
     [](int root, std::string_view relative, bool create) { return open_folder_beneath(root, relative, create); }},
    {"walk",
     [](int root, std::string_view relative, bool create) { return walk_folder_beneath(root, relative, create); }},
};

// A game folder with a link inside it that points outside: `mods/link -> {outside}`.
class PlantedLink : public ::testing::Test {
 protected:
  PlantedLink() {
    fs::create_directories(root / "mods/real");
    // Gives mods/link/deep a real target, so its refusal cannot be put down to a folder that is
    // simply absent.
    fs::create_directories(outside / "deep");
    test::write_file(root / "file.txt", "a file");
    fs::create_directory_symlink(outside, root / "mods/link");
    fs::create_directory_symlink(root / "mods/real", root / "mods/inner");  // stays inside, still a link
  }

  // Uses EXPECT because gtest's ASSERT macros need a function returning void; a failed open is
  // recorded and an empty descriptor returned.
  [[nodiscard]] UniqueFd open_root() const {
    auto folder = open_root_folder(root, false);
    EXPECT_TRUE(folder.has_value());
    return folder ? std::move(*folder) : UniqueFd();
  }

  // Must stay ahead of root and outside, whose initializers build on it.
  test::TempFolder scratch;
  fs::path root = scratch / "game";
  fs::path outside = scratch / "elsewhere";
};

TEST_F(PlantedLink, FoldersAreReachedBeneathTheRootWithoutFollowingLinks) {
  struct Case {
    const char* relative;
    bool create;
    bool through_link;
    int error;  // 0: opened
  };
  // An empty path opens the root itself, and dots, doubled slashes and a trailing slash are
  // accepted. A .. is refused with EINVAL even where it would stay inside, as in
  // mods/real/../real.
  const Case cases[] = {
      {"", false, false, 0},
      {"mods/real", false, false, 0},
      {"./mods//real/", false, false, 0},
      {"mods/absent", false, false, ENOENT},
      {"mods/link", false, true, ELOOP},
      {"mods/link/deep", false, true, ELOOP},
      {"mods/link/new", true, true, ELOOP},
      {"mods/inner", false, true, ELOOP},
      {"mods/real/../real", false, false, EINVAL},
      {"file.txt/below", false, false, ENOTDIR},
  };
  for (const auto& [way, open] : openers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(way) + ": " + c.relative);
      UniqueFd folder = open_root();
      auto opened = open(folder.get(), c.relative, c.create);
      if (c.error == 0) {
        EXPECT_TRUE(opened.has_value());
        continue;
      }
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().through_link, c.through_link);
      // The walk may meet a link as ENOTDIR (O_DIRECTORY); both are refusals through the link.
      if (!c.through_link) {
        EXPECT_EQ(opened.error().error, c.error);
      }
    }
  }
  EXPECT_TRUE(fs::is_empty(outside / "deep"));
  // The mods/link/new case asks for creation, so a followed link would have left this folder
  // outside the root.
  EXPECT_FALSE(fs::exists(outside / "new"));
}

TEST_F(PlantedLink, MissingFoldersAreCreatedBeneathTheRoot) {
  for (const auto& [way, open] : openers) {
    SCOPED_TRACE(way);
    // The opener's name is part of the path, giving mods/kernel/a/b and mods/walk/a/b, so the
    // second opener cannot succeed on folders the first one made.
    const std::string relative = std::string("mods/") + way + "/a/b";
    UniqueFd folder = open_root();
    auto made = open(folder.get(), relative, true);
    ASSERT_TRUE(made.has_value());
    EXPECT_TRUE(fs::is_directory(root / relative));
  }
}

TEST_F(PlantedLink, TheParentOfAnEntryIsOpenedAndItsNameLeftToTheCaller) {
  auto entry = open_parent_beneath(root, "mods/real/plugin.asi", false);
  ASSERT_TRUE(entry.has_value());
  // No plugin.asi was ever created: the parent has to exist, the entry does not.
  EXPECT_EQ(entry->name, "plugin.asi");
  struct stat opened {};
  struct stat expected {};
  ASSERT_EQ(::fstat(entry->folder.get(), &opened), 0);
  ASSERT_EQ(::stat((root / "mods/real").c_str(), &expected), 0);
  // Equal inode numbers show that the descriptor refers to mods/real itself, whatever path led
  // there.
  EXPECT_EQ(opened.st_ino, expected.st_ino);

  // The last component is not resolved: a link there is named, for the caller to handle as such.
  auto link = open_parent_beneath(root, "mods/link", false);
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->name, "link");

  // The same link that was merely named as the last component is refused here, because now it
  // would have to be followed to reach the parent.
  auto through = open_parent_beneath(root, "mods/link/plugin.asi", false);
  ASSERT_FALSE(through.has_value());
  EXPECT_TRUE(through.error().through_link);
  EXPECT_EQ(through.error().error, ELOOP);

  // None of these ends in a name that could be handed back for an entry, so they are refused
  // instead of yielding a parent.
  for (const char* nameless : {"", ".", "mods/.."}) {
    auto refused = open_parent_beneath(root, nameless, false);
    ASSERT_FALSE(refused.has_value()) << nameless;
    EXPECT_EQ(refused.error().error, EINVAL);
  }
}

}  // namespace
}  // namespace orlek::files
