// A scripted HTTP/1.1 server on 127.0.0.1 for tests, with the faults a content server can show.
//
//   orlek::test::HttpPeer peer;
//   peer.respond("/ok", {.body = "hello"});
//   peer.respond("/game.zip", orlek::test::PeerResponse::file(bytes));
//   peer.respond_sequence("/flaky", {{.status = 503}, {.status = 503}, {.body = "fine"}});
//   client.send({.url = peer.url("/ok")}, handlers);
//   peer.requests()  // what arrived, in order
//
// Each connection is served by its own thread, keep-alive included. Unknown paths answer 404. The
// destructor stops everything at once, also connections that are stalled or waiting on a client.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orlek::test {

enum class BodyFraming {
  content_length,  // Content-Length, the connection stays open
  chunked,         // Transfer-Encoding: chunked, one chunk per `chunk_size` bytes
  until_close,     // no length: the body ends when the peer closes the connection
};

// The body pauses after `after_bytes` bytes of it were sent.
struct PeerStall {
  std::size_t after_bytes = 0;
  // When to go on with the rest of the body; none: never (until the peer is destroyed).
  std::optional<std::chrono::milliseconds> resume_after{};
};

struct PeerResponse {
  int status = 200;
  // Sent as given, after the status line. A Content-Length given here replaces the computed one.
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  BodyFraming framing = BodyFraming::content_length;

  // Serve byte ranges of `body`: a satisfiable "Range: bytes=a-b" / "bytes=a-" / "bytes=-n" answers 206
  // with Content-Range, an unsatisfiable one 416; Accept-Ranges: bytes is announced. When false the
  // Range header is ignored and the whole body answers 200.
  bool ranges = false;
  // HEAD is always answered with the head only; this leaves Content-Length out of it.
  bool head_without_length = false;

  // Faults.
  bool close_before_head = false;                  // close the connection without answering
  std::optional<std::string> raw{};                // send these bytes verbatim, then close
  std::chrono::milliseconds head_delay{0};         // wait before sending the head
  std::optional<std::size_t> close_after_bytes{};  // close after this many body bytes
  std::optional<PeerStall> stall{};
  std::size_t chunk_size = 16 * 1024;        // the body goes out in writes of this size
  std::chrono::milliseconds chunk_delay{0};  // pause between two writes of the body

  // 200 with `content` and byte-range support.
  static PeerResponse file(std::string content);
  // A redirect to `location` (a path of this peer or any address).
  static PeerResponse redirect(std::string location, int status = 302);
};

struct PeerRequest {
  std::string method{};
  std::string target{};                                        // path with query, as sent
  std::vector<std::pair<std::string, std::string>> headers{};  // as sent
  std::chrono::steady_clock::time_point arrived{};             // when the whole head was read

  // Value of the first header with this name (compared without regard to case).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class HttpPeer {
 public:
  HttpPeer();  // listening on an ephemeral port of 127.0.0.1 when it returns
  ~HttpPeer();
  HttpPeer(const HttpPeer&) = delete;
  HttpPeer& operator=(const HttpPeer&) = delete;

  // Answers requests for `path` (the target without its query, unless a script names the query too).
  // A script for a method wins over one for any method; a later script replaces an earlier one.
  void respond(std::string path, PeerResponse response);
  void respond(std::string method, std::string path, PeerResponse response);
  // Answers the n-th request with the n-th entry; the last entry answers every request after it.
  void respond_sequence(std::string path, std::vector<PeerResponse> responses);
  void respond_sequence(std::string method, std::string path, std::vector<PeerResponse> responses);

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  [[nodiscard]] std::string url(std::string_view path) const;

  // Every request received so far, in arrival order.
  [[nodiscard]] std::vector<PeerRequest> requests() const;
  [[nodiscard]] std::size_t request_count() const;
  // Connections accepted so far (a pooled client reuses one for several requests).
  [[nodiscard]] std::size_t connection_count() const;
  // Waits until at least `count` requests arrived; false after `timeout`.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // A port of 127.0.0.1 that nothing listens on: connecting to it is refused.
  static std::uint16_t refused_port();

 private:
  struct Script {
    std::vector<PeerResponse> responses;
    std::size_t served = 0;
  };

  void accept_loop();
  void serve_connection(int fd);
  // Writes one response; false when the connection must close afterwards.
  bool answer(int fd, const PeerRequest& request, const PeerResponse& response);
  PeerResponse next_response(const PeerRequest& request);
  void add_script(std::string method, std::string path, std::vector<PeerResponse> responses);
  // Sleeps for `duration` (none: until stop); false when the peer is stopping.
  bool pause(std::optional<std::chrono::milliseconds> duration);
  bool stopping() const;

  int listen_fd_ = -1;
  int wake_read_fd_ = -1;
  int wake_write_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, Script> scripts_;  // (method or "", path)
  std::vector<PeerRequest> requests_;
  std::vector<int> open_connections_;
  std::size_t connections_accepted_ = 0;
  std::vector<std::thread> connection_threads_;
  std::thread acceptor_;
};

}  // namespace orlek::test
