// The system's table of running processes, read from /proc.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace orlek::platform {

struct ProcessInfo {
  pid_t pid = 0;
  // The program's file name as the system reports it: the base name of argv[0] (with "/" and "\" both
  // taken as separators, so a Windows program run by Wine shows as "gta_sa.exe"), else the kernel's
  // `comm` name, which is cut to 15 characters.
  std::string name;
  // The executable's path where it can be read (/proc/PID/exe).
  std::optional<std::filesystem::path> executable;
  // The command line, one entry per argument.
  std::vector<std::string> command_line;
  // The working folder where it can be read (/proc/PID/cwd): a program started from its own folder
  // may name itself by a path relative to it.
  std::optional<std::filesystem::path> working_folder = std::nullopt;
};

struct ProcessTable {
  std::vector<ProcessInfo> processes;
};

// Is the process run by Wine? Its executable is then one of Wine's loaders ("wine64",
// "wine64-preloader", "wine", "wine-preloader"), and its command line is the Windows program's.
bool is_run_by_wine(const ProcessInfo& process);

// A fresh snapshot, in ascending pid order. Processes that end while it is read are left out.
// `proc_root` is /proc; tests point it at a folder of their own. With `name_containing`, only the
// processes whose name contains it are taken in, and the executable and working folder are read of
// those alone: a search for one program, every few seconds while the launcher is open, then reads one
// small file of every other process instead of three.
ProcessTable snapshot_processes(const std::filesystem::path& proc_root = "/proc",
                                std::string_view name_containing = {});

// One process as a snapshot would show it, or none when it is gone or its name does not contain
// `name_containing`: a caller that knows which process it looks for confirms that one alone.
std::optional<ProcessInfo> read_process(const std::filesystem::path& proc_root, pid_t pid,
                                        std::string_view name_containing = {});

// The processes of a snapshot whose name contains `name` (case-sensitive; an empty text matches every
// process), lazily, in the table's order. The caller refreshes the snapshot right before searching.
inline auto find_process_by_name(const ProcessTable& table, std::string_view name) {
  return table.processes | std::views::filter([name](const ProcessInfo& process) {
           return process.name.find(name) != std::string::npos;
         });
}

// The path of this process's own executable; the system's text when it cannot be read.
std::expected<std::filesystem::path, std::string> running_executable_path();

}  // namespace orlek::platform
