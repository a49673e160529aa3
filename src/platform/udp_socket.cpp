/*
 * Exchanges datagrams with one peer over a blocking IPv4 socket. The socket is opened and bound
 * first, then connected, since sending names no address and relies on the connected peer. A
 * receive waits without limit unless a timeout has been set before it.
 */
#include "platform/udp_socket.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <memory>

#include "core/os_error.hpp"

namespace orlek::platform {
namespace {

// Lets a unique_ptr free the resolver's whole linked list.
struct AddressListFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

std::expected<UdpSocket, std::string> UdpSocket::open_any_ipv4() {
  files::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(core::last_os_error_text());
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::unexpected(core::last_os_error_text());
  }
  return UdpSocket(std::move(fd));
}

std::expected<void, std::string> UdpSocket::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval limit{};
  // Whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 µs. A timeout of 0
  // means no limit to the system.
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return std::unexpected(core::last_os_error_text());
  }
  return {};
}

std::expected<void, std::string> UdpSocket::connect(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;  // the socket is IPv4
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // Owns the list before any check, so every return below frees it; a null list is left alone.
  std::unique_ptr<addrinfo, AddressListFree> list(found);
  // With EAI_SYSTEM the reason is in errno; the other codes have their own text from gai_strerror.
  if (status == EAI_SYSTEM) return std::unexpected(core::last_os_error_text());
  if (status != 0)
    return std::unexpected("failed to lookup address information: " + std::string(::gai_strerror(status)));
  if (!list) return std::unexpected(std::string("could not resolve to any addresses"));
  // Connecting a UDP socket sends nothing, so success does not show that the peer is there.
  if (::connect(fd_.get(), list->ai_addr, list->ai_addrlen) != 0) return std::unexpected(core::last_os_error_text());
  return {};
}

std::expected<void, std::string> UdpSocket::send(std::span<const std::byte> datagram) {
  // A datagram goes out whole or not at all, so only an interrupted call is repeated.
  while (::send(fd_.get(), datagram.data(), datagram.size(), MSG_NOSIGNAL) < 0) {
    if (errno != EINTR) return std::unexpected(core::last_os_error_text());
  }
  return {};
}

std::expected<std::size_t, std::string> UdpSocket::receive(std::span<std::byte> buffer) {
  while (true) {
    ssize_t got = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
    // Zero is a valid result, an empty datagram, and not the end of a stream as it would be with
    // TCP.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(core::last_os_error_text());
  }
}

}  // namespace orlek::platform
