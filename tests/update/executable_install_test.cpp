/*
 * Checks that an install swaps in the new executable with a rename, starts it and then ends the
 * process, and that a failure before the rename leaves the old file in place. The fixture puts an
 * old executable into a temporary folder and a RecordedProgram over it, which notes starts and
 * exits instead of doing them. Tests that look at the order of disk calls or need a disk error
 * pass a FakeDisk as well. The last test does without the fixture and has ThisProgram start a real
 * script.
 */
#include "update/executable_install.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "core/os_error.hpp"
#include "recorded_program.hpp"
#include "support/fake_disk.hpp"
#include "support/temp_folder.hpp"

namespace orlek::update {
namespace {

namespace fs = std::filesystem;
using orlek::test::read_file;
using orlek::test::TempFolder;
using orlek::test::write_file;
using test::RecordedProgram;

using Op = orlek::test::FakeDisk::Operation;

// The span points into the string's own memory, so the string has to outlive its use.
std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

class ExecutableInstallTest : public ::testing::Test {
 protected:
  ExecutableInstallTest() {
    write_file(executable, old_content);
    // Owner-only rights differ from the 0755 expected after an install, so the new rights cannot
    // simply be those of the old file.
    fs::permissions(executable, fs::perms::owner_all);
  }

  // A set makes the unspecified order of directory_iterator irrelevant; a forgotten staging file
  // shows up as a second name.
  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
    return names;
  }

  // Declaration order matters: executable is built from folder, and program from executable.
  TempFolder folder;
  const fs::path executable = folder / "orlek-launcher";
  const std::string old_content = "#!/bin/sh\necho 1.1.2\n";
  const std::string new_content = "#!/bin/sh\necho 1.2.0\n";
  RecordedProgram program{executable};
};

TEST_F(ExecutableInstallTest, ReplacesTheExecutableStartsItAndEnds) {
  auto installed = install_executable(bytes_of(new_content), program);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(executable), new_content);
  EXPECT_EQ(fs::status(executable).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(folder_entries(), std::set<std::string>{"orlek-launcher"});
  // RecordedProgram reads the file at the moment of the start, so finding the new content here
  // proves that the replacement came first.
  EXPECT_EQ(program.actions, (std::vector<std::string>{"start " + executable.string() + " " + new_content, "exit"}));
}

TEST_F(ExecutableInstallTest, TheNewExecutableIsOnTheDiskBeforeItReplacesTheOld) {
  orlek::test::FakeDisk disk;
  ASSERT_TRUE(install_executable(bytes_of(new_content), program, disk));
  // write_file flushes the file it writes; sync_folder flushes the rename.
  EXPECT_EQ(disk.calls(), (std::vector<std::string>{"write_file .orlek-launcher.update.part",
                                                    "rename .orlek-launcher.update.part -> orlek-launcher",
                                                    "sync_folder " + folder.path().filename().string()}));
  EXPECT_EQ(read_file(executable), new_content);
}

TEST_F(ExecutableInstallTest, AFolderThatCannotBeWrittenLeavesTheOldExecutable) {
  // The operations refused as a folder that is not the user's, or a full disk, would refuse them.
  const struct {
    const char* refused;
    orlek::test::FakeDisk::Failure failure;
    std::string error;
  } cases[] = {
      {"write",
       {.operation = Op::write_file, .error = EACCES},
       "the update cannot be written beside " + executable.string() + ": Permission denied (os error 13)"},
      {"write after a part",
       {.operation = Op::write_file, .error = ENOSPC, .leaves_part = true},
       "the update cannot be written beside " + executable.string() + ": No space left on device (os error 28)"},
      {"replace",
       {.operation = Op::rename, .error = EACCES},
       "the update cannot replace " + executable.string() + ": Permission denied (os error 13)"},
  };
  // The cases share one executable and one program, so the unchanged state checked at the end of a
  // case is also the starting state of the next.
  for (const auto& c : cases) {
    orlek::test::FakeDisk disk;
    disk.fail(c.failure);
    auto installed = install_executable(bytes_of(new_content), program, disk);
    ASSERT_FALSE(installed) << c.refused;
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(read_file(executable), old_content) << c.refused;
    EXPECT_EQ(folder_entries(), std::set<std::string>{"orlek-launcher"}) << c.refused;
    EXPECT_TRUE(program.actions.empty()) << c.refused;
  }
}

TEST_F(ExecutableInstallTest, AnUpdateThatCannotBeStartedIsReportedAndTheProcessGoesOn) {
  // RecordedProgram notes the start before it returns this error, so the action list holds the
  // attempt, and a missing "exit" shows that the process was not ended.
  program.start_error = core::os_error_text(ENOEXEC);
  auto installed = install_executable(bytes_of(new_content), program);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the update was installed, but " + executable.string() +
                                   " could not be started: Exec format error (os error 8)");
  EXPECT_EQ(read_file(executable), new_content);
  EXPECT_EQ(program.actions, (std::vector<std::string>{"start " + executable.string() + " " + new_content}));
}

TEST_F(ExecutableInstallTest, ALeftoverOfAnEarlierAttemptIsOverwritten) {
  // Far longer than the 21 bytes of the new content: writing over it without truncating would
  // leave a tail of z's in the installed file.
  write_file(staging_path(executable), std::string(100'000, 'z'));
  EXPECT_EQ(staging_path(executable), folder / ".orlek-launcher.update.part");
  ASSERT_TRUE(install_executable(bytes_of(new_content), program));
  EXPECT_EQ(read_file(executable), new_content);
  EXPECT_EQ(folder_entries(), std::set<std::string>{"orlek-launcher"});
}

TEST(ThisProgram, KnowsItsExecutableAndStartsAnother) {
  auto executable = ThisProgram().executable();
  ASSERT_TRUE(executable) << executable.error();
  // Compares the identity of the files, not the spelling of their paths.
  EXPECT_TRUE(fs::equivalent(*executable, "/proc/self/exe"));

  TempFolder folder;
  const fs::path program = folder / "orlek-launcher";
  // The script creates a file named after its own path, which is the visible proof that it ran.
  write_file(program, "#!/bin/sh\ntouch \"$0.started\"\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(ThisProgram().start(program));
  // The marker may appear only after start has returned, so poll for up to 500 × 10 ms, about five
  // seconds.
  for (int wait = 0; wait < 500 && !fs::exists(folder / "orlek-launcher.started"); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(folder / "orlek-launcher.started"));
  EXPECT_EQ(ThisProgram().start(folder / "missing").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orlek::update
