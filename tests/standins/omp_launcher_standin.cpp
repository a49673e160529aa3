// Stands in for the open.mp launcher (and for the Wine command in tests of Windows programs).
//
// It writes what it was started with to "launcher-record.txt" in its working folder: "cwd=" the
// working folder, "fd0=" … "fd2=" where its standard streams lead, then one "arg=" line per argument.
// The file appears whole (written aside, then renamed). When its arguments hold "--gamepath FOLDER"
// and FOLDER/gta_sa.exe exists, it then starts that program in FOLDER and ends, as the real launcher
// leaves the game running.
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::error_code error;
  {
    std::ofstream record("launcher-record.txt.part", std::ios::trunc);
    record << "cwd=" << fs::current_path(error).string() << "\n";
    for (int fd = 0; fd <= 2; ++fd) {
      record << "fd" << fd << "=" << fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).string() << "\n";
    }
    for (int i = 1; i < argc; ++i) record << "arg=" << argv[i] << "\n";
  }
  fs::rename("launcher-record.txt.part", "launcher-record.txt", error);

  std::vector<std::string> arguments(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
    if (arguments[i] != "--gamepath") continue;
    fs::path game = fs::path(arguments[i + 1]) / "gta_sa.exe";
    if (!fs::exists(game, error)) break;
    std::string program = game.string();
    std::vector<char*> game_argv = {program.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, arguments[i + 1].c_str());
    pid_t pid = 0;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, game_argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    break;
  }
  return 0;
}
