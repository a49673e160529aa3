#include "support/mount_namespace.hpp"

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <optional>

namespace orlek::test {
namespace {

void write_text(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t written = ::write(fd, text.data() + done, text.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    done += static_cast<std::size_t>(written);
  }
}

// Makes the test's mount; the name of the step that failed, none on success.
using MountStep = std::function<const char*()>;

[[noreturn]] void child(int out, const MountStep& mount_step, const std::function<std::vector<std::string>()>& work) {
  auto refuse = [out](const char* step) {
    write_text(out, std::string("skip ") + step + ": " + std::strerror(errno) + "\n");
    ::_exit(0);
  };
  if (::unshare(CLONE_NEWNS) != 0) refuse("unshare(CLONE_NEWNS)");
  // Nothing mounted here may reach the machine's own namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refuse("mount MS_PRIVATE /");
  if (const char* failed = mount_step()) refuse(failed);
  std::string text = "ok\n";
  // Nothing may leave the child but its answer: an exception would run the rest of the suite here.
  try {
    for (const std::string& line : work()) text += line + "\n";
  } catch (const std::exception& error) {
    text += std::string("exception: ") + error.what() + "\n";
  } catch (...) {
    text += "exception\n";
  }
  write_text(out, text);
  ::_exit(0);
}

// The child's whole answer, or none when it gave none within `limit`: a child forked from a test that
// already runs threads (a loopback peer) can, rarely, inherit a lock that one of them held at the fork
// and wait on it for ever. Such a child is killed.
std::optional<std::string> child_answer(pid_t pid, int from_child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string text;
  char buffer[4096];
  bool answered = false;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd readable{from_child, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t got = ::read(from_child, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      answered = true;
      break;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
  if (!answered) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!answered) return std::nullopt;
  return text;
}

constexpr std::chrono::seconds child_limit{120};

MountedRun run_mounted(const MountStep& mount_step, const std::function<std::vector<std::string>()>& work) {
  std::optional<std::string> answer;
  // One more child when the first was stuck from its fork on; a second stuck child is the test's failure.
  for (int attempt = 0; attempt < 2 && !answer; ++attempt) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return {std::string("pipe: ") + std::strerror(errno), {}};
    pid_t pid = ::fork();
    if (pid < 0) return {std::string("fork: ") + std::strerror(errno), {}};
    if (pid == 0) {
      ::close(pipe_ends[0]);
      child(pipe_ends[1], mount_step, work);
    }
    ::close(pipe_ends[1]);
    answer = child_answer(pid, pipe_ends[0], child_limit);
    ::close(pipe_ends[0]);
  }
  if (!answer) return {{}, {"the child gave no answer within 120 s, twice"}};
  const std::string& text = *answer;

  MountedRun run;
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) {
    run.lines = {"the child ended without an answer"};
    return run;
  }
  if (lines.front().starts_with("skip ")) {
    run.skipped = lines.front().substr(5);
    return run;
  }
  run.lines.assign(lines.begin() + 1, lines.end());
  return run;
}

}  // namespace

MountedRun run_with_bind_mount(const std::filesystem::path& source, const std::filesystem::path& target,
                               const std::function<std::vector<std::string>()>& work) {
  return run_mounted(
      [&]() -> const char* {
        return ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0 ? nullptr : "mount --bind";
      },
      work);
}

MountedRun run_with_small_tmpfs(const std::filesystem::path& target, const std::string& size,
                                const std::function<std::vector<std::string>()>& work) {
  const std::string options = "size=" + size;
  return run_mounted(
      [&]() -> const char* {
        return ::mount("tmpfs", target.c_str(), "tmpfs", 0, options.c_str()) == 0 ? nullptr : "mount -t tmpfs";
      },
      work);
}

}  // namespace orlek::test
