#include "platform/process_table.hpp"

#include <fcntl.h>

#include <algorithm>
#include <system_error>

#include "core/os_error.hpp"
#include "files/regular_file.hpp"
#include "files/unique_fd.hpp"

namespace orlek::platform {
namespace {

std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t stop = text.find('\0', start);
    if (stop == std::string::npos) stop = text.size();
    parts.push_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return parts;
}

std::string base_name(const std::string& path) {
  std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One process's entry of the table, read relative to the open /proc; none when it is gone or its name
// does not contain `name_containing`. The name is read first, so that a process of another name costs
// one small file.
std::optional<ProcessInfo> read_entry(int proc, const std::filesystem::path& proc_root, pid_t pid,
                                      std::string_view name_containing) {
  const std::string folder = std::to_string(pid);
  ProcessInfo process;
  process.pid = pid;
  // A process can end while its /proc files are read; the read then fails (ESRCH) and the entry
  // counts as gone.
  auto command_line = files::read_regular_file_in(proc, folder + "/cmdline", files::proc_file_cap);
  if (command_line) process.command_line = split_nul(*command_line);
  if (!process.command_line.empty() && !process.command_line.front().empty()) {
    process.name = base_name(process.command_line.front());
  } else if (auto comm = files::read_regular_file_in(proc, folder + "/comm", files::proc_file_cap)) {
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();
    process.name = *comm;
  } else {
    return std::nullopt;  // gone while we read it
  }
  if (process.name.find(name_containing) == std::string::npos) return std::nullopt;
  std::error_code link_error;
  auto executable = std::filesystem::read_symlink(proc_root / folder / "exe", link_error);
  if (!link_error) process.executable = executable;
  auto working_folder = std::filesystem::read_symlink(proc_root / folder / "cwd", link_error);
  if (!link_error) process.working_folder = working_folder;
  return process;
}

}  // namespace

bool is_run_by_wine(const ProcessInfo& process) {
  if (!process.executable) return false;
  const std::string loader = process.executable->filename().string();
  return loader == "wine" || loader == "wine64" || loader == "wine-preloader" || loader == "wine64-preloader";
}

ProcessTable snapshot_processes(const std::filesystem::path& proc_root, std::string_view name_containing) {
  ProcessTable table;
  // Every process's files are opened relative to the open /proc: one path component fewer to look up
  // per file, which adds up over a few hundred processes every few seconds.
  const files::UniqueFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return table;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(proc_root, error)) {
    const std::string file_name = entry.path().filename().string();
    if (file_name.empty() || !std::all_of(file_name.begin(), file_name.end(), ::isdigit)) continue;
    const auto pid = static_cast<pid_t>(std::stol(file_name));
    if (auto process = read_entry(proc.get(), proc_root, pid, name_containing)) {
      table.processes.push_back(std::move(*process));
    }
  }
  std::sort(table.processes.begin(), table.processes.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return table;
}

std::optional<ProcessInfo> read_process(const std::filesystem::path& proc_root, pid_t pid,
                                        std::string_view name_containing) {
  if (pid <= 0) return std::nullopt;
  const files::UniqueFd proc(::open(proc_root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return std::nullopt;
  return read_entry(proc.get(), proc_root, pid, name_containing);
}

std::expected<std::filesystem::path, std::string> running_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(core::os_error_text(error));
  return path;
}

}  // namespace orlek::platform
