// An IPv4 UDP socket tied to one peer: after `connect`, the system delivers only datagrams that come
// from that peer's address and port.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "files/unique_fd.hpp"

namespace orlek::platform {

class UdpSocket {
 public:
  // A socket bound to 0.0.0.0 on a port the system chooses.
  static std::expected<UdpSocket, std::string> open_any_ipv4();

  // Receives give up after `timeout` with the system's time-out error.
  std::expected<void, std::string> set_receive_timeout(std::chrono::milliseconds timeout);

  // Resolves `host` (an IPv4 address or a host name) and ties the socket to the first IPv4 address of
  // the answer. The failures are the resolver's text ("failed to lookup address information: …"),
  // "could not resolve to any addresses", or the system's.
  std::expected<void, std::string> connect(const std::string& host, std::uint16_t port);

  std::expected<void, std::string> send(std::span<const std::byte> datagram);

  // One datagram into `buffer`, cut at its size; answers the number of bytes kept.
  std::expected<std::size_t, std::string> receive(std::span<std::byte> buffer);

 private:
  explicit UdpSocket(files::UniqueFd fd) : fd_(std::move(fd)) {}
  files::UniqueFd fd_;
};

}  // namespace orlek::platform
