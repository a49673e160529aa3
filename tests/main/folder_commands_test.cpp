/*
 * Checks the folder picker command and the command that opens a folder in the file manager. The
 * first runs against fake pickers, one with scripted answers and one that blocks until several
 * dialogs are open. The second starts a real helper program that writes down its arguments, so the
 * test waits for that record to appear and then compares it. Both commands return either a value
 * or an error text.
 */
#include "main/folder_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "support/standins.hpp"
#include "support/temp_folder.hpp"

namespace orlek::main {
namespace {

namespace fs = std::filesystem;

// Answers each picker with the next scripted choice and records the titles it was shown with.
class ScriptedPicker final : public platform::FolderPicker {
 public:
  explicit ScriptedPicker(std::vector<std::optional<std::string>> choices) : choices_(std::move(choices)) {}
  std::optional<std::string> pick_folder(std::string_view title) override {
    std::lock_guard lock(mutex_);
    titles.emplace_back(title);
    // The title has just been added, so the first call reads choice 0 and the second choice 1. One
    // call more than scripted makes at() throw.
    auto choice = choices_.at(titles.size() - 1);
    return choice;
  }
  std::vector<std::string> titles;

 private:
  std::mutex mutex_;
  std::vector<std::optional<std::string>> choices_;
};

TEST(SelectFolderDialog, AnswersTheChoiceOrNullWithTheDefaultTitle) {
  ScriptedPicker picker({"/games/GTA San Andreas", std::nullopt, std::nullopt});
  EXPECT_EQ(select_folder_dialog("Chọn thư mục game", &picker).value(), "/games/GTA San Andreas");
  // Closing the dialog without a choice is a success that holds an empty optional, so value() does
  // not throw; a missing picker, below, is an error.
  EXPECT_EQ(select_folder_dialog(std::nullopt, &picker).value(), std::nullopt);
  EXPECT_EQ(select_folder_dialog(std::nullopt, &picker).value(), std::nullopt);
  EXPECT_EQ(picker.titles,
            (std::vector<std::string>{"Chọn thư mục game", "Chọn thư mục cài đặt", "Chọn thư mục cài đặt"}));
  EXPECT_EQ(select_folder_dialog("x", nullptr).error(), "Folder picker is not available in this window");
}

// Pickers that stay open until all of them are open: several dialogs may be shown at once.
class GatheringPicker final : public platform::FolderPicker {
 public:
  explicit GatheringPicker(int expected) : expected_(expected) {}
  std::optional<std::string> pick_folder(std::string_view title) override {
    std::unique_lock lock(mutex_);
    ++open_;
    opened_.notify_all();
    // Waiting releases the mutex, which lets the other threads enter and raise the count. If
    // dialogs were shown one after another, the first would time out after 10 seconds and answer
    // nothing, and the comparison of answers would fail.
    bool all_open = opened_.wait_for(lock, std::chrono::seconds(10), [&] { return open_ == expected_; });
    if (!all_open) return std::nullopt;
    return std::string(title);
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int open_ = 0;
  const int expected_;
};

TEST(SelectFolderDialog, SeveralDialogsMayBeOpenAtOnce) {
  GatheringPicker picker(3);
  std::vector<std::optional<std::string>> answers(3);
  std::vector<std::thread> tasks;
  for (int i = 0; i < 3; ++i) {
    // The vector already has its three elements and each thread writes a different one, so no lock
    // is needed. The index is captured by value because the loop goes on changing it.
    tasks.emplace_back([&, i] { answers[i] = *select_folder_dialog("d" + std::to_string(i), &picker); });
  }
  for (auto& task : tasks) task.join();
  EXPECT_EQ(answers, (std::vector<std::optional<std::string>>{"d0", "d1", "d2"}));
}

// The stand-in file manager, built beside the test programs, copied into a folder of the test's: it
// writes its arguments to "{its path}.args".
fs::path copy_of_recording_file_manager(const fs::path& folder) {
  const fs::path built = test::standin("record_arguments");
  if (!fs::exists(built)) ADD_FAILURE() << "build the record_arguments stand-in first: " << built;
  // The space in the copy's name checks that the program's path is not split either.
  fs::copy_file(built, folder / "file manager");
  return folder / "file manager";
}

std::string wait_for_record(const fs::path& record) {
  // The command may return before the started program has written its record; the deadline ends
  // the wait if it never does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return test::read_file(record);
}

TEST(OpenFolderInExplorer, StartsTheFileManagerWithThePathAsItsOnlyArgument) {
  test::TempFolder folder;
  const fs::path manager = copy_of_recording_file_manager(folder.path());
  const std::string game = (folder / "GTA San Andreas").string();
  fs::create_directory(game);

  EXPECT_TRUE(open_folder_in_explorer(game, manager.string()));
  EXPECT_EQ(wait_for_record(manager.string() + ".args"), game + "\n");

  // Without this the next wait would find the first record and return at once with the old path.
  fs::remove(manager.string() + ".args");
  // A folder that does not exist is still handed over, and the start counts as success.
  EXPECT_TRUE(open_folder_in_explorer((folder / "does not exist").string(), manager.string()));
  EXPECT_EQ(wait_for_record(manager.string() + ".args"), (folder / "does not exist").string() + "\n");
}

TEST(OpenFolderInExplorer, AFileManagerThatCannotStartFails) {
  EXPECT_EQ(open_folder_in_explorer("/", "/nonexistent/xdg-open").error(),
            "Failed to open folder: No such file or directory (os error 2)");
  test::TempFolder folder;
  // The file exists but may not be executed, so the start fails with 13 instead of 2.
  test::write_file(folder / "not-executable", "#!/bin/sh\n");
  EXPECT_EQ(open_folder_in_explorer("/", (folder / "not-executable").string()).error(),
            "Failed to open folder: Permission denied (os error 13)");
}

}  // namespace
}  // namespace orlek::main
