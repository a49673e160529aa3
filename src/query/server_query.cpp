/*
 * Asks a game server for its player counts with a single UDP exchange and decodes the answer. The
 * request builder and the reply parser work on plain bytes without a socket; query_server_info
 * joins them around a socket that lives for one call. The first step that fails ends the query,
 * and its error text is passed on unchanged.
 */
#include "query/server_query.hpp"

#include <array>
#include <charconv>

#include "core/log.hpp"
#include "platform/udp_socket.hpp"

namespace orlek::query {
namespace {

// A part of the address as a byte: decimal digits, at most one leading "+", a value up to 255.
std::byte address_part(std::string_view part) {
  // from_chars accepts no plus sign, so one is removed here; with "++5" the second one makes the
  // parse fail and the part becomes 0.
  if (part.starts_with('+')) part.remove_prefix(1);
  unsigned value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // The end check refuses trailing characters such as "12a", and the range check turns "300" into
  // 0 instead of cutting it down to 44.
  if (part.empty() || error != std::errc() || end != part.data() + part.size() || value > 255) return std::byte{0};
  return static_cast<std::byte>(value);
}

}  // namespace

std::vector<std::byte> server_query_request(std::string_view ip, std::uint16_t port) {
  std::vector<std::byte> request;
  for (char letter : std::string_view("SAMP")) request.push_back(static_cast<std::byte>(letter));
  std::size_t start = 0;
  // Every part gives a byte, also an empty one, so "1..2" yields 1, 0, 2. A four-part address
  // makes a request of 4 + 4 + 2 + 1 = 11 bytes.
  while (true) {
    std::size_t dot = ip.find('.', start);
    request.push_back(
        address_part(ip.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // Low byte first: port 7777 is 0x1E61 and goes out as 0x61, 0x1E.
  request.push_back(static_cast<std::byte>(port & 0xFF));
  request.push_back(static_cast<std::byte>(port >> 8));
  request.push_back(static_cast<std::byte>('i'));
  return request;
}

std::expected<ServerInfo, std::string> parse_server_query_reply(std::span<const std::byte> reply) {
  if (reply.size() < 11) {
    core::log::error("Invalid response from server: insufficient data", core::log::target_query);
    return std::unexpected(std::string("Invalid response"));
  }
  // The last read below touches byte 15, so 16 bytes are the least that can be decoded.
  if (reply.size() < 16) return std::unexpected(std::string("failed to fill whole buffer"));
  auto little_endian = [&](std::size_t at) {
    return static_cast<std::uint16_t>(std::to_integer<unsigned>(reply[at]) |
                                      (std::to_integer<unsigned>(reply[at + 1]) << 8));
  };
  return ServerInfo{little_endian(12), little_endian(14)};
}

std::expected<ServerInfo, std::string> query_server_info(const std::string& ip, std::uint16_t port,
                                                         const QueryTiming& timing) {
  const std::vector<std::byte> request = server_query_request(ip, port);
  auto socket = platform::UdpSocket::open_any_ipv4();
  if (!socket) return std::unexpected(socket.error());
  // Set before receiving, since a lost datagram would otherwise leave receive waiting without end.
  if (auto set = socket->set_receive_timeout(timing.receive_timeout); !set) return std::unexpected(set.error());
  if (auto connected = socket->connect(ip, port); !connected) return std::unexpected(connected.error());
  if (auto sent = socket->send(request); !sent) return std::unexpected(sent.error());
  std::array<std::byte, max_reply_size> reply{};
  auto received = socket->receive(reply);
  if (!received) return std::unexpected(received.error());
  // Just the received bytes are passed on; the zeros filling the rest of the buffer would make a
  // short reply look like an empty server.
  return parse_server_query_reply(std::span<const std::byte>(reply.data(), *received));
}

std::expected<ServerInfo, std::string> get_omp_online_players(const std::string& ip, std::uint16_t port,
                                                              const QueryTiming& timing) {
  return query_server_info(ip, port, timing);
}

}  // namespace orlek::query
