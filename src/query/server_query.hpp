// The game server's status over the SA-MP query protocol: one information request ("i") over UDP and
// the player counts of its answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"

namespace orlek::query {

struct ServerInfo {
  std::uint16_t online = 0;
  std::uint16_t max_players = 0;

  bool operator==(const ServerInfo&) const = default;
};

constexpr auto describe(std::type_identity<ServerInfo>) {
  return core::record("ServerInfo", core::field("online", &ServerInfo::online),
                      core::field("max_players", &ServerInfo::max_players));
}

struct QueryTiming {
  std::chrono::milliseconds receive_timeout{2'000};
};

inline constexpr std::size_t max_reply_size = 1'500;

// "SAMP", one byte per dot-separated part of `ip` (a decimal 0-255 with at most a leading "+", else 0),
// the port little-endian, then the opcode "i".
std::vector<std::byte> server_query_request(std::string_view ip, std::uint16_t port);

// The counts at bytes 12-15 of a reply: "Invalid response" below 11 bytes, "failed to fill whole
// buffer" below 16.
std::expected<ServerInfo, std::string> parse_server_query_reply(std::span<const std::byte> reply);

// Sends the request once to `ip`:`port` (an address or a host name, its first IPv4 address) and reads
// one datagram from that address, waiting at most the receive time-out. Socket and resolver failures,
// the time-out included, answer the system's text.
std::expected<ServerInfo, std::string> query_server_info(const std::string& ip, std::uint16_t port,
                                                         const QueryTiming& timing = {});

// The command: query_server_info.
std::expected<ServerInfo, std::string> get_omp_online_players(const std::string& ip, std::uint16_t port,
                                                              const QueryTiming& timing = {});

}  // namespace orlek::query
