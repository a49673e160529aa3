/*
 * Carries bytes over a non-blocking AF_UNIX stream socket under a time limit. Connecting, writing
 * and reading each turn their timeout into one deadline at the start, try the system call first,
 * and wait in poll only when the call cannot proceed at once. Repeated waits within one operation
 * therefore share the same budget instead of each getting a fresh one. Failures come back as text,
 * and a signal that interrupts a call leads to a retry.
 */
#include "platform/local_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os_error.hpp"

namespace orlek::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the deadline has passed.
std::expected<void, std::string> wait_ready(int fd, short events, Clock::time_point deadline) {
  while (true) {
    // The remaining time is worked out anew on every pass, so a wait cut short by a signal resumes
    // with what is left: after 300 ms of a 1000 ms limit, poll gets about 700.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() < 0) return std::unexpected(core::os_error_text(ETIMEDOUT));
    pollfd watched{fd, events, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    // An error or hang-up on the socket also counts as ready; the caller's next call on the socket
    // then reports it.
    if (ready > 0) return {};
    if (ready == 0) return std::unexpected(core::os_error_text(ETIMEDOUT));
    if (errno != EINTR) return std::unexpected(core::last_os_error_text());
  }
}

}  // namespace

std::expected<LocalSocket, std::string> LocalSocket::connect(const std::filesystem::path& path,
                                                             std::chrono::milliseconds timeout) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // The path and its closing NUL must both fit in sun_path, so a path exactly as long as the array
  // is refused too.
  if (text.size() >= sizeof address.sun_path) return std::unexpected(core::os_error_text(ENAMETOOLONG));
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

  files::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(core::last_os_error_text());
  const auto deadline = Clock::now() + timeout;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS && errno != EAGAIN) return std::unexpected(core::last_os_error_text());
    if (auto ready = wait_ready(fd.get(), POLLOUT, deadline); !ready) return std::unexpected(ready.error());
    // Readiness does not say how the attempt ended; SO_ERROR holds its error, or 0 when there is
    // none.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return std::unexpected(core::last_os_error_text());
    }
    if (error != 0) return std::unexpected(core::os_error_text(error));
  }
  return LocalSocket(std::move(fd));
}

std::expected<void, std::string> LocalSocket::write_all(std::span<const std::byte> bytes,
                                                        std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      // A stream may take only part of the data: if 4 of 10 bytes went out, the span now covers
      // the last 6.
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && errno != EAGAIN) return std::unexpected(core::last_os_error_text());
    if (auto ready = wait_ready(fd_.get(), POLLOUT, deadline); !ready) return std::unexpected(ready.error());
  }
  return {};
}

std::expected<void, std::string> LocalSocket::read_exact(std::span<std::byte> buffer,
                                                         std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!buffer.empty()) {
    ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    if (got > 0) {
      buffer = buffer.subspan(static_cast<std::size_t>(got));
      continue;
    }
    // The buffer is not empty here, so 0 can only mean that the peer has closed its end.
    if (got == 0) return std::unexpected(std::string("failed to fill whole buffer"));
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return std::unexpected(core::last_os_error_text());
    if (auto ready = wait_ready(fd_.get(), POLLIN, deadline); !ready) return std::unexpected(ready.error());
  }
  return {};
}

bool is_own_socket(const std::filesystem::path& path) {
  // A path that cannot be examined, such as a missing one, answers false. The owner is compared
  // with the effective user id.
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::geteuid();
}

}  // namespace orlek::platform
