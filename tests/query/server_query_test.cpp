/*
 * Checks the bytes of a server query and the reading of its reply, over real UDP sockets on the
 * loopback address. server_query_request builds the packet; get_omp_online_players sends it and
 * reads two counts from the answer. FakeQueryServer waits on a thread of its own for one request,
 * keeps it and sends the scripted datagrams back, so a test queries first and then asks the server
 * what it saw.
 */
#include "query/server_query.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "files/unique_fd.hpp"

namespace orlek::query {
namespace {

using std::chrono::milliseconds;

std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int value : values) out.push_back(static_cast<std::byte>(value));
  return out;
}

TEST(ServerQueryRequest, AddressPartsPortAndOpcode) {
  // The port goes out low byte first: 7777 is 0x1E61, so 0x61 comes before 0x1E. With four address
  // bytes the packet is 4 + 4 + 2 + 1 = 11 bytes long.
  EXPECT_EQ(server_query_request("127.0.0.1", 7777), bytes({'S', 'A', 'M', 'P', 127, 0, 0, 1, 0x61, 0x1E, 'i'}));
  struct Case {
    std::string ip;
    std::vector<std::byte> parts;
  };
  // Each part between dots gives one byte, and a part that is no number from 0 to 255 gives 0:
  // 300, 256, "x", an empty part, "-1", "++1" or " 1". A single leading plus and leading zeros are
  // accepted. The number of parts is not forced to four, so the packet's length varies.
  for (const Case& c : std::vector<Case>{{"300.1.+2.x", bytes({0, 1, 2, 0})},
                                         {"1..3.4", bytes({1, 0, 3, 4})},
                                         {"10.0.1", bytes({10, 0, 1})},
                                         {"-1.+.++1. 1", bytes({0, 0, 0, 0})},
                                         {"play.example.net", bytes({0, 0, 0})},
                                         {"007.255.256.0", bytes({7, 255, 0, 0})}}) {
    auto request = server_query_request(c.ip, 1);
    // The 7 bytes around the address are the four letters, two for the port and one for the
    // opcode.
    ASSERT_EQ(request.size(), 7 + c.parts.size()) << c.ip;
    EXPECT_EQ(std::vector<std::byte>(request.begin() + 4, request.end() - 3), c.parts) << c.ip;
  }
}

// A query server on 127.0.0.1 that answers one request with the scripted datagrams, each sent from the
// given socket: the server's own, or a stranger's on another port.
class FakeQueryServer {
 public:
  struct Datagram {
    std::vector<std::byte> bytes;
    bool from_stranger = false;
  };

  explicit FakeQueryServer(std::vector<Datagram> replies) {
    // Both sockets are bound before the thread starts, so port() is valid at once and a request
    // sent before the thread listens waits in the socket's queue.
    own_ = bound_socket();
    stranger_ = bound_socket();
    thread_ = std::thread([this, replies = std::move(replies)] {
      std::byte buffer[2048];
      sockaddr_in client{};
      socklen_t length = sizeof client;
      ssize_t got = ::recvfrom(own_.get(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&client), &length);
      // Reached when the receive limit of 5 seconds runs out: nothing is sent and request_ stays
      // empty.
      if (got < 0) return;
      request_.assign(buffer, buffer + got);
      for (const Datagram& reply : replies) {
        int from = reply.from_stranger ? stranger_.get() : own_.get();
        ::sendto(from, reply.bytes.data(), reply.bytes.size(), 0, reinterpret_cast<sockaddr*>(&client), length);
      }
    });
  }
  ~FakeQueryServer() {
    ::shutdown(own_.get(), SHUT_RDWR);  // wakes a server still waiting for the request
    // request() may have joined the thread already. A thread still joinable when its object is
    // destroyed would end the whole program.
    if (thread_.joinable()) thread_.join();
  }

  [[nodiscard]] std::uint16_t port() const { return port_of(own_.get()); }
  // Joins the server thread, then gives the request it saw.
  std::vector<std::byte> request() {
    // The join also makes request_ readable here without a lock, as the server thread is its
    // writer.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  static files::UniqueFd bound_socket() {
    files::UniqueFd fd(::socket(AF_INET, SOCK_DGRAM, 0));
    // The port stays 0, so the system picks a free one; port_of asks for it afterwards.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    timeval limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }
  static std::uint16_t port_of(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  files::UniqueFd own_;
  files::UniqueFd stranger_;
  std::vector<std::byte> request_;
  std::thread thread_;
};

std::vector<std::byte> reply_of_size(std::size_t size) {
  std::vector<std::byte> reply(size, std::byte{0x55});
  // The counts take bytes 12 to 15, low byte first: 0x012A is 298 and 0x01F4 is 500. A shorter
  // reply is filler throughout.
  if (size >= 16) {
    reply[12] = std::byte{0x2A};  // 298 online
    reply[13] = std::byte{0x01};
    reply[14] = std::byte{0xF4};  // 500 maximum
    reply[15] = std::byte{0x01};
  }
  return reply;
}

TEST(QueryServerInfo, ReadsTheCountsOfTheReply) {
  // 16 bytes is the least that holds both counts; whatever follows them must not change the
  // result.
  for (std::size_t size : {16u, 200u, 1500u, 4000u}) {
    FakeQueryServer server({{reply_of_size(size)}});
    auto info = get_omp_online_players("127.0.0.1", server.port(), {milliseconds(2000)});
    ASSERT_TRUE(info) << size << ": " << info.error();
    EXPECT_EQ(*info, (ServerInfo{298, 500})) << size;
    auto request = server.request();
    ASSERT_EQ(request.size(), 11u);
    EXPECT_EQ(request[8], static_cast<std::byte>(server.port() & 0xFF));
    EXPECT_EQ(request[9], static_cast<std::byte>(server.port() >> 8));
  }
}

TEST(QueryServerInfo, ShortRepliesAreRefused) {
  struct Case {
    std::size_t size;
    std::string error;
  };
  // Two limits show here: below 11 bytes the reply is invalid as a whole, and from 11 to 15 it
  // breaks off before the counts are complete. An empty datagram is still a reply and not a
  // time-out.
  for (const Case& c : std::vector<Case>{{15, "failed to fill whole buffer"},
                                         {13, "failed to fill whole buffer"},
                                         {11, "failed to fill whole buffer"},
                                         {10, "Invalid response"},
                                         {0, "Invalid response"}}) {
    FakeQueryServer server({{reply_of_size(c.size)}});
    EXPECT_EQ(get_omp_online_players("127.0.0.1", server.port(), {milliseconds(2000)}).error(), c.error) << c.size;
  }
}

TEST(QueryServerInfo, ADatagramFromAnotherPortIsNotTakenAsTheReply) {
  auto spoofed = reply_of_size(16);
  // With byte 13 still 0x01 this reads as 0x0109, or 265 online. It is sent first, so a client
  // that took any datagram would answer 265 instead of 298.
  spoofed[12] = std::byte{9};
  FakeQueryServer server({{spoofed, true}, {reply_of_size(16)}});
  auto info = get_omp_online_players("localhost", server.port(), {milliseconds(2000)});
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(*info, (ServerInfo{298, 500}));
}

TEST(QueryServerInfo, NoReplyAnswersTheSystemsTimeOut) {
  // The server receives the request but has nothing to send. Its port is open, so the client meets
  // its own time limit and not a refused connection.
  FakeQueryServer server({});
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(get_omp_online_players("127.0.0.1", server.port(), {milliseconds(100)}).error(),
            "Resource temporarily unavailable (os error 11)");
  EXPECT_GE(std::chrono::steady_clock::now() - started, milliseconds(100));
}

}  // namespace
}  // namespace orlek::query
