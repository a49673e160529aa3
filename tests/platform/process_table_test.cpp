/*
 * Checks how a process table is read from a folder laid out like /proc, then searched by name and
 * judged for Wine. snapshot_processes takes the root folder as an argument, so the tests can build
 * numbered entries with cmdline, comm, exe and cwd in a temporary folder; the last test reads the
 * real /proc instead. find_process_by_name works on a finished table and is_run_by_wine on a
 * single process, so both are tested with hand-made values.
 */
#include "platform/process_table.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/temp_folder.hpp"

namespace orlek::platform {
namespace {

namespace fs = std::filesystem;

TEST(ProcessTable, NamesFromTheCommandLineElseTheKernelName) {
  test::TempFolder proc;
  // The arguments in cmdline are separated by NUL bytes, so the length is passed along: built from
  // the bare literal, the string would end at the first NUL. For pid 7 below it is 16 + 1 + 9 + 1
  // = 27.
  test::write_file(proc / "42/cmdline", std::string("C:\\Games\\GTA San Andreas\\gta_sa.exe\0-x\0", 40));
  test::write_file(proc / "42/comm", "gta_sa.exe\n");
  test::write_file(proc / "7/cmdline", std::string("/usr/bin/python3\0script.py\0", 27));
  test::write_file(proc / "9/cmdline", "");  // a kernel thread: no command line
  test::write_file(proc / "9/comm", "a-very-long-nam\n");
  fs::create_symlink("/usr/bin/python3", proc / "7/exe");
  fs::create_symlink("/home/u/game", proc / "42/cwd");
  // The name is not a number, so this entry is no process and the table keeps three.
  test::write_file(proc / "self/cmdline", "ignored");

  auto table = snapshot_processes(proc.path());
  ASSERT_EQ(table.processes.size(), 3u);
  // The order is by pid as a number: 7, 9, 42. Sorted as text, 42 would come first.
  EXPECT_EQ(table.processes[0].pid, 7);
  EXPECT_EQ(table.processes[0].name, "python3");
  // The expected value is the link's own text; where python3 is itself a link, it is not followed
  // further.
  EXPECT_EQ(table.processes[0].executable, fs::path("/usr/bin/python3"));
  EXPECT_EQ(table.processes[0].command_line, (std::vector<std::string>{"/usr/bin/python3", "script.py"}));
  EXPECT_EQ(table.processes[0].working_folder, std::nullopt);
  // The kernel cuts comm to 15 characters, which is the length of this name; the newline after it
  // is dropped.
  EXPECT_EQ(table.processes[1].name, "a-very-long-nam");
  EXPECT_EQ(table.processes[2].name, "gta_sa.exe");
  EXPECT_EQ(table.processes[2].executable, std::nullopt);
  EXPECT_EQ(table.processes[2].working_folder, fs::path("/home/u/game"));
}

// An entry whose files cannot be read as files (here FIFOs, which would hold a plain read for ever)
// counts as a process that ended while it was read.
TEST(ProcessTable, AnEntryThatCannotBeReadIsLeftOutAtOnce) {
  test::TempFolder proc;
  test::write_file(proc / "5/cmdline", std::string("/usr/bin/kept\0", 14));
  fs::create_directories(proc / "6");
  ASSERT_EQ(::mkfifo((proc / "6/cmdline").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((proc / "6/comm").c_str(), 0644), 0);

  auto table = snapshot_processes(proc.path());
  ASSERT_EQ(table.processes.size(), 1u);
  EXPECT_EQ(table.processes[0].name, "kept");
}

// A search for one program takes in only the processes of its name and reads the executable and
// working folder of no other.
TEST(ProcessTable, ASnapshotForOneNameTakesInOnlyThoseProcesses) {
  test::TempFolder proc;
  test::write_file(proc / "42/cmdline", std::string("C:\\Games\\gta_sa.exe\0", 19));
  fs::create_symlink("/usr/lib/wine/wine64-preloader", proc / "42/exe");
  fs::create_symlink("/home/u/game", proc / "42/cwd");
  test::write_file(proc / "43/cmdline", std::string("/usr/bin/bash\0", 14));
  fs::create_symlink("/usr/bin/bash", proc / "43/exe");

  auto table = snapshot_processes(proc.path(), "gta_sa.exe");
  ASSERT_EQ(table.processes.size(), 1u);
  EXPECT_EQ(table.processes[0].pid, 42);
  // The name came from the command line while exe points at Wine's loader, so the search must not
  // go by the executable.
  EXPECT_EQ(table.processes[0].executable, fs::path("/usr/lib/wine/wine64-preloader"));
  EXPECT_EQ(table.processes[0].working_folder, fs::path("/home/u/game"));
  EXPECT_EQ(snapshot_processes(proc.path(), "GTA_SA").processes.size(), 0u);
  EXPECT_EQ(snapshot_processes(proc.path()).processes.size(), 2u);
}

TEST(FindProcessByName, CaseSensitiveSubstringInTableOrder) {
  ProcessTable table;
  // Pid 11 differs in letter case alone and is passed over; pid 12 holds the searched text with
  // more after it and is found.
  table.processes = {{10, "gta_sa.exe", std::nullopt, {}},
                     {11, "GTA_SA.EXE", std::nullopt, {}},
                     {12, "gta_sa.exe.bak", std::nullopt, {}},
                     {13, "bash", std::nullopt, {}}};
  std::vector<pid_t> found;
  for (const auto& process : find_process_by_name(table, "gta_sa.exe")) found.push_back(process.pid);
  EXPECT_EQ(found, (std::vector<pid_t>{10, 12}));
  std::size_t all = 0;
  // The empty string is a part of every name, so it selects all four processes.
  for ([[maybe_unused]] const auto& process : find_process_by_name(table, "")) ++all;
  EXPECT_EQ(all, 4u);
}

// The file name decides, not the folder: wineserver64 lies beside the loaders and also starts with
// "wine", yet does not count. A process whose executable is unknown does not count either.
TEST(ProcessTable, AProcessIsRunByWineWhenItsExecutableIsOneOfWinesLoaders) {
  const std::vector<std::pair<std::optional<fs::path>, bool>> cases = {
      {fs::path("/usr/lib/wine/wine64"), true},
      {fs::path("/usr/lib/wine/wine64-preloader"), true},
      {fs::path("/opt/wine-staging/bin/wine"), true},
      {fs::path("/usr/lib/wine/wine-preloader"), true},
      {fs::path("/usr/lib/wine/wineserver64"), false},
      {fs::path("/opt/game/gta_sa.exe"), false},
      {std::nullopt, false},
  };
  for (const auto& [executable, by_wine] : cases) {
    ProcessInfo process;
    process.executable = executable;
    EXPECT_EQ(is_run_by_wine(process), by_wine) << executable.value_or("none");
  }
}

TEST(ProcessTable, TheRealTableHoldsThisProcess) {
  auto table = snapshot_processes();
  // The checks sit inside the loop, so without this flag a table lacking this process would pass.
  bool found = false;
  for (const auto& process : table.processes) {
    if (process.pid == ::getpid()) {
      found = true;
      // The name is that of the test binary itself; renaming the binary breaks this line.
      EXPECT_EQ(process.name, "platform_tests");
      EXPECT_EQ(process.executable, fs::canonical("/proc/self/exe"));
      EXPECT_EQ(process.working_folder, fs::current_path());
    }
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace orlek::platform
