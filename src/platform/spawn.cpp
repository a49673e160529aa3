#include "platform/spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <system_error>

#include "core/os_error.hpp"
#include "core/path_within.hpp"
#include "core/tasks.hpp"
#include "files/unique_fd.hpp"

extern char** environ;

namespace orlek::platform {
namespace {

namespace fs = std::filesystem;

// Does the file start with the "MZ" of a Windows executable?
std::expected<bool, std::string> is_windows_program(const fs::path& program) {
  files::UniqueFd file(::open(program.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::unexpected(core::last_os_error_text());
  char magic[2] = {};
  ssize_t got = 0;
  do {
    got = ::pread(file.get(), magic, sizeof magic, 0);
  } while (got < 0 && errno == EINTR);
  return got == 2 && magic[0] == 'M' && magic[1] == 'Z';
}

class SpawnFileActions {
 public:
  SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
  ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
};

}  // namespace

std::string windows_path_in_prefix(const fs::path& path, const fs::path& wine_prefix) {
  std::error_code error;
  fs::path absolute = fs::weakly_canonical(fs::absolute(path, error), error);
  if (error) absolute = fs::absolute(path, error).lexically_normal();

  char drive = 'z';
  fs::path drive_root = "/";
  bool found = false;
  for (const auto& entry : fs::directory_iterator(wine_prefix / "dosdevices", error)) {
    std::string name = entry.path().filename().string();
    if (name.size() != 2 || name[1] != ':' || !std::isalpha(static_cast<unsigned char>(name[0]))) continue;
    std::error_code resolve_error;
    fs::path root = fs::canonical(entry.path(), resolve_error);
    if (resolve_error || !core::is_within(root, absolute)) continue;
    // The drive whose folder lies deepest holds the path most closely.
    if (!found || std::distance(root.begin(), root.end()) > std::distance(drive_root.begin(), drive_root.end())) {
      drive = name[0];
      drive_root = root;
      found = true;
    }
  }

  std::string text(1, static_cast<char>(std::toupper(static_cast<unsigned char>(drive))));
  text += ":\\";
  fs::path relative = absolute.lexically_relative(drive_root);
  bool first = true;
  for (const auto& part : relative) {
    if (part == "." || part.empty()) continue;
    if (!first) text += '\\';
    text += part.string();
    first = false;
  }
  return text;
}

namespace {

struct Command {
  std::vector<std::string> argv;
  bool through_wine = false;
};

// The program is made absolute first: the child changes to its working folder before it starts the
// program, which would move a relative path with it.
std::expected<Command, std::string> build_command(const SpawnRequest& request) {
  std::error_code error;
  fs::path program = fs::absolute(request.program, error);
  if (error) return std::unexpected(core::os_error_text(error));
  auto windows = is_windows_program(program);
  if (!windows) return std::unexpected(windows.error());
  Command command{{}, *windows};
  if (command.through_wine) {
    command.argv.push_back(request.wine_command);
    command.argv.push_back(windows_path_in_prefix(program, request.wine_prefix));
  } else {
    command.argv.push_back(program.string());
  }
  for (const ProgramArgument& argument : request.arguments) {
    command.argv.push_back(command.through_wine && argument.is_path
                               ? windows_path_in_prefix(argument.text, request.wine_prefix)
                               : argument.text);
  }
  return command;
}

}  // namespace

std::expected<std::vector<std::string>, std::string> spawn_command_line(const SpawnRequest& request) {
  auto command = build_command(request);
  if (!command) return std::unexpected(command.error());
  return std::move(command->argv);
}

namespace {

// Starts `argv` with the standard streams on /dev/null, in `working_folder` when one is given, in a
// session of its own, and reaps it when it ends. `search_path` looks the program up on PATH.
std::expected<pid_t, std::string> start_program(std::vector<std::string> command, const fs::path& working_folder,
                                                bool search_path) {
  SpawnFileActions actions;
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    int mode = stream == STDIN_FILENO ? O_RDONLY : O_WRONLY;
    if (int failed = ::posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", mode, 0); failed != 0) {
      return std::unexpected(core::os_error_text(failed));
    }
  }
  if (!working_folder.empty()) {
    if (int failed = ::posix_spawn_file_actions_addchdir_np(actions.get(), working_folder.c_str()); failed != 0) {
      return std::unexpected(core::os_error_text(failed));
    }
  }

  // A session of its own keeps the program apart from our terminal; it starts with no blocked signals
  // and the default action for every signal, whatever this process has set for itself.
  SpawnAttributes attributes;
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(attributes.get(), &none);
  ::posix_spawnattr_setsigdefault(attributes.get(), &all);
  ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (std::string& part : command) argv.push_back(part.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int failed = search_path ? ::posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ)
                           : ::posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
  if (failed != 0) return std::unexpected(core::os_error_text(failed));

  core::spawn_task([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  });
  return pid;
}

}  // namespace

std::expected<pid_t, std::string> spawn_detached(const SpawnRequest& request) {
  auto command = build_command(request);
  if (!command) return std::unexpected(command.error());
  // Only the Wine command is looked up on PATH; the program itself is an absolute path by now.
  return start_program(std::move(command->argv), request.working_folder, command->through_wine);
}

std::expected<pid_t, std::string> start_detached_program(const std::string& program,
                                                         const std::vector<std::string>& arguments) {
  std::vector<std::string> command{program};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return start_program(std::move(command), {}, true);
}

}  // namespace orlek::platform
