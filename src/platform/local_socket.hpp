// A client of a local stream socket (AF_UNIX) with a time limit on every operation, so a peer that
// neither answers nor closes cannot hold the caller. Writes never raise SIGPIPE: a write to a peer that
// has gone fails with the system's "Broken pipe" text.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "files/unique_fd.hpp"

namespace orlek::platform {

class LocalSocket {
 public:
  // Connects to the socket at `path`; the system's text on failure, "Connection timed out (os error 110)"
  // when the peer does not accept within `timeout`.
  static std::expected<LocalSocket, std::string> connect(const std::filesystem::path& path,
                                                         std::chrono::milliseconds timeout);

  // Writes all of `bytes` within `timeout`.
  std::expected<void, std::string> write_all(std::span<const std::byte> bytes, std::chrono::milliseconds timeout);

  // Reads exactly `buffer.size()` bytes within `timeout`; a peer that closes first fails with
  // "failed to fill whole buffer".
  std::expected<void, std::string> read_exact(std::span<std::byte> buffer, std::chrono::milliseconds timeout);

 private:
  explicit LocalSocket(files::UniqueFd fd) : fd_(std::move(fd)) {}
  files::UniqueFd fd_;
};

// True when `path` is a socket (not followed through a link) that belongs to the current user.
bool is_own_socket(const std::filesystem::path& path);

}  // namespace orlek::platform
