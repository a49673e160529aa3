/*
 * Spawns a program with the null device on its standard streams and its signal state reset, then
 * leaves its pid to a detached thread that reaps it. File actions and attributes are filled before
 * the spawn and destroyed on return, also after a failure.
 */
#include "platform/detached_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "core/os_error.hpp"

extern char** environ;

namespace orlek::platform {
namespace {

// Owner of one posix_spawn object (file actions or attributes), initialised and destroyed in pairs.
template <class T, int (*init)(T*), int (*destroy)(T*)>
class SpawnObject {
 public:
  SpawnObject() { init(&object_); }
  ~SpawnObject() { destroy(&object_); }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  T* get() { return &object_; }

 private:
  T object_;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

}  // namespace

std::expected<pid_t, std::string> start_detached_program(const std::string& program,
                                                         const std::vector<std::string>& arguments) {
  SpawnActions actions;
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(actions.get(), stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY,
                                     0);
  }
  // The child starts with no signal blocked and default dispositions, whatever the calling thread has.
  SpawnAttributes attributes;
  // One set serves twice: empty, it is the child's signal mask; with SIGPIPE added, it lists what
  // goes back to default. An ignored SIGPIPE would otherwise stay ignored across exec.
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(attributes.get(), &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(attributes.get(), &signals);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  // The pointers borrow from `program` and `arguments`, which outlive the spawn call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno.
  int error = ::posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
  if (error != 0) return std::unexpected(core::os_error_text(error));
  // Captures `pid` by value because the thread outlives this call. A short-lived child may be
  // reaped before the caller uses the pid.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace orlek::platform
