#include "update/executable_install.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "core/os_error.hpp"
#include "recorded_program.hpp"
#include "support/temp_folder.hpp"

namespace orlek::update {
namespace {

namespace fs = std::filesystem;
using orlek::test::read_file;
using orlek::test::TempFolder;
using orlek::test::write_file;
using test::RecordedProgram;

// The disk, except for the operations told to fail as a folder that is not the user's would.
class RefusingFiles final : public InstallFiles {
 public:
  explicit RefusingFiles(std::set<std::string> refused) : refused_(std::move(refused)) {}

  std::expected<void, std::string> write_executable(const fs::path& path, std::span<const std::byte> content) override {
    if (refused_.contains("write")) return std::unexpected(core::os_error_text(EACCES));
    if (refused_.contains("write after a part")) {
      (void)disk_.write_executable(path, content.first(content.size() / 2));
      return std::unexpected(core::os_error_text(ENOSPC));
    }
    return disk_.write_executable(path, content);
  }
  std::expected<void, std::string> replace(const fs::path& from, const fs::path& to) override {
    if (refused_.contains("replace")) return std::unexpected(core::os_error_text(EACCES));
    return disk_.replace(from, to);
  }
  void remove(const fs::path& path) override { disk_.remove(path); }

 private:
  std::set<std::string> refused_;
  DiskInstallFiles disk_;
};

std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

class ExecutableInstallTest : public ::testing::Test {
 protected:
  ExecutableInstallTest() {
    write_file(executable, old_content);
    fs::permissions(executable, fs::perms::owner_all);
  }

  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path())) names.insert(entry.path().filename().string());
    return names;
  }

  TempFolder folder;
  const fs::path executable = folder / "orlek-launcher";
  const std::string old_content = "#!/bin/sh\necho 1.1.2\n";
  const std::string new_content = "#!/bin/sh\necho 1.2.0\n";
  RecordedProgram program{executable};
};

TEST_F(ExecutableInstallTest, ReplacesTheExecutableStartsItAndEnds) {
  DiskInstallFiles files;
  auto installed = install_executable(bytes_of(new_content), program, files);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_file(executable), new_content);
  EXPECT_EQ(fs::status(executable).permissions(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                      fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(folder_entries(), std::set<std::string>{"orlek-launcher"});
  EXPECT_EQ(program.actions, (std::vector<std::string>{"start " + executable.string() + " " + new_content, "exit"}));
}

TEST_F(ExecutableInstallTest, AFolderThatCannotBeWrittenLeavesTheOldExecutable) {
  const struct {
    const char* refused;
    std::string error;
  } cases[] = {
      {"write", "the update cannot be written beside " + executable.string() + ": Permission denied (os error 13)"},
      {"write after a part",
       "the update cannot be written beside " + executable.string() + ": No space left on device (os error 28)"},
      {"replace", "the update cannot replace " + executable.string() + ": Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    RefusingFiles files({c.refused});
    auto installed = install_executable(bytes_of(new_content), program, files);
    ASSERT_FALSE(installed) << c.refused;
    EXPECT_EQ(installed.error(), c.error);
    EXPECT_EQ(read_file(executable), old_content) << c.refused;
    EXPECT_EQ(folder_entries(), std::set<std::string>{"orlek-launcher"}) << c.refused;
    EXPECT_TRUE(program.actions.empty()) << c.refused;
  }
}

TEST_F(ExecutableInstallTest, AnUpdateThatCannotBeStartedIsReportedAndTheProcessGoesOn) {
  DiskInstallFiles files;
  program.start_error = core::os_error_text(ENOEXEC);
  auto installed = install_executable(bytes_of(new_content), program, files);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the update was installed, but " + executable.string() +
                                   " could not be started: Exec format error (os error 8)");
  EXPECT_EQ(read_file(executable), new_content);
  EXPECT_EQ(program.actions, (std::vector<std::string>{"start " + executable.string() + " " + new_content}));
}

TEST_F(ExecutableInstallTest, ALeftoverOfAnEarlierAttemptIsOverwritten) {
  write_file(staging_path(executable), std::string(100'000, 'z'));
  EXPECT_EQ(staging_path(executable), folder / ".orlek-launcher.update.part");
  DiskInstallFiles files;
  ASSERT_TRUE(install_executable(bytes_of(new_content), program, files));
  EXPECT_EQ(read_file(executable), new_content);
  EXPECT_EQ(folder_entries(), std::set<std::string>{"orlek-launcher"});
}

TEST(ThisProgram, KnowsItsExecutableAndStartsAnother) {
  auto executable = ThisProgram().executable();
  ASSERT_TRUE(executable) << executable.error();
  EXPECT_TRUE(fs::equivalent(*executable, "/proc/self/exe"));

  TempFolder folder;
  const fs::path program = folder / "orlek-launcher";
  write_file(program, "#!/bin/sh\ntouch \"$0.started\"\n");
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(ThisProgram().start(program));
  for (int wait = 0; wait < 500 && !fs::exists(folder / "orlek-launcher.started"); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(fs::exists(folder / "orlek-launcher.started"));
  EXPECT_EQ(ThisProgram().start(folder / "missing").error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace orlek::update
