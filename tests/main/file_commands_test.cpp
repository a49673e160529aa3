#include "main/file_commands.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>

#include "core/log.hpp"
#include "support/temp_folder.hpp"

namespace orlek::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// Removals that fail with the given errors, one per attempt, then do the real removal.
class FailingRemoval final : public FileRemoval {
 public:
  explicit FailingRemoval(std::vector<int> errors) : errors_(std::move(errors)) {}
  std::error_code remove_file(const fs::path& path) override { return next("file", path); }
  std::error_code remove_tree(const fs::path& path) override { return next("tree", path); }
  std::vector<std::string> calls;

 private:
  std::error_code next(const std::string& kind, const fs::path& path) {
    calls.push_back(kind);
    if (calls.size() <= errors_.size()) return {errors_[calls.size() - 1], std::system_category()};
    return kind == "file" ? system_file_removal().remove_file(path) : system_file_removal().remove_tree(path);
  }
  std::vector<int> errors_;
};

class LogRecorder {
 public:
  LogRecorder() {
    core::log::set_output([this](core::log::Level level, std::string_view, std::string_view message) {
      lines.push_back({level, std::string(message)});
    });
  }
  ~LogRecorder() { core::log::set_output(nullptr); }
  std::vector<std::pair<core::log::Level, std::string>> lines;
};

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

  for (const char* name : {"game.zip", "tree", "folder-link", "file-link", "dangling", "missing"}) {
    EXPECT_TRUE(delete_file_if_exists((folder / name).string(), short_pauses)) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / name))) << name;
  }
  EXPECT_EQ(test::read_file(folder / "kept/inside.txt"), "kept");
  EXPECT_EQ(test::read_file(folder / "kept.txt"), "kept");
}

TEST(DeleteFileIfExists, TriesThreeTimesAndNamesTheLastError) {
  test::TempFolder folder;
  test::write_file(folder / "locked.dll", "x");
  const std::string path = (folder / "locked.dll").string();
  LogRecorder log;
  FailingRemoval removal({ETXTBSY, EACCES, EROFS});

  auto started = std::chrono::steady_clock::now();
  auto result = delete_file_if_exists(path, {milliseconds(20)}, removal);
  auto waited = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(result.error(), "Cannot delete " + path +
                                " after 3 attempts. Last error: Read-only file system (os error 30). Please close any "
                                "programs that might be using this file and try again.");
  EXPECT_EQ(removal.calls, (std::vector<std::string>{"file", "file", "file"}));
  EXPECT_GE(waited, milliseconds(60));  // 20 ms, then 40 ms
  EXPECT_TRUE(fs::exists(path));
  ASSERT_EQ(log.lines.size(), 3u);
  EXPECT_EQ(log.lines[0].second, "Attempt 1/3: File " + path + " is being used by another process");
  EXPECT_EQ(log.lines[1].second, "Attempt 2/3: Access denied for file " + path);
  EXPECT_EQ(log.lines[2].second, "Attempt 3/3: Error 30 deleting file " + path);
}

TEST(DeleteFileIfExists, ASuccessOnALaterAttemptIsSuccess) {
  test::TempFolder folder;
  test::write_file(folder / "tree/x", "x");
  FailingRemoval removal({EBUSY});
  EXPECT_TRUE(delete_file_if_exists((folder / "tree").string(), short_pauses, removal));
  EXPECT_EQ(removal.calls, (std::vector<std::string>{"tree", "tree"}));
  EXPECT_FALSE(fs::exists(folder / "tree"));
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

  FailingRemoval removal({ETXTBSY});
  EXPECT_EQ(force_delete_file(locked, removal).error(), "Cannot delete file " + locked + ": Text file busy (os error 26)");
  EXPECT_EQ(removal.calls.size(), 1u);
  EXPECT_TRUE(fs::exists(locked));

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
  EXPECT_EQ(hash_file_sha256((folder / "empty").string()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hash_file_sha256((folder / "missing").string()).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orlek::app
