// Starting a program that runs on by itself, as CreateProcess does for the launcher on Windows.
//
// The program starts without a shell, in the given working folder, with its standard streams on
// /dev/null, in a session of its own; a thread of ours reaps it when it ends, so it never lingers as a
// zombie. A Windows program (a PE file, starting with "MZ") runs through the Wine command, with the
// program and every path argument in the Windows form of the Wine prefix ("C:\Games\GTA"); any other
// program runs directly.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace orlek::platform {

struct ProgramArgument {
  std::string text;
  // A path of this system: a Windows program receives it in the Windows form of the Wine prefix.
  bool is_path = false;
};

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<ProgramArgument> arguments{};
  std::filesystem::path working_folder{};
  // The program that runs Windows programs (the `wine_command` setting), found on PATH unless it is a
  // path itself.
  std::string wine_command = "wine";
  // The Wine prefix whose `dosdevices` give the drives of the Windows form.
  std::filesystem::path wine_prefix{};
};

// Starts the program and answers its process id, or the system's error text ("No such file or
// directory (os error 2)") when it cannot be started.
std::expected<pid_t, std::string> spawn_detached(const SpawnRequest& request);

// Starts a native program that runs on by itself, such as the file manager: `program` is searched on
// PATH when it holds no "/", and gets exactly `arguments` after its name. Standard streams, session and
// reaping as above; the working folder is ours.
std::expected<pid_t, std::string> start_detached_program(const std::string& program,
                                                         const std::vector<std::string>& arguments);

// The whole command line that `request` starts: the Wine command first for a Windows program.
std::expected<std::vector<std::string>, std::string> spawn_command_line(const SpawnRequest& request);

// The Windows form of a path as the Wine prefix maps it: the drive of `dosdevices` whose target holds
// the path most closely ("C:\Games\GTA"), else Wine's Z: drive for the whole file system.
std::string windows_path_in_prefix(const std::filesystem::path& path, const std::filesystem::path& wine_prefix);

}  // namespace orlek::platform
