/*
 * Runs a scripted HTTP/1.1 server on a real loopback socket, for testing a client against exact
 * and awkward responses. An acceptor thread polls the listening socket and a wake pipe, and gives
 * each accepted connection its own thread. That thread reads a request, records it, picks the
 * scripted response and sends it, until either side ends the connection. Scripts, recorded
 * requests, open descriptors and the stop flag are shared under mutex_, while changed_ announces
 * both a new request and the stop. Shutdown raises the flag first, then wakes every blocked
 * thread, then joins the acceptor before the connection threads.
 */
#include "support/http_peer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "core/http.hpp"

namespace orlek::test {
namespace {

// Checked only while no blank line has been found, so the buffer may pass it by up to one block.
// Going over it ends the connection without an answer.
constexpr std::size_t max_head_size = 64 * 1024;

[[noreturn]] void fail(const char* what) {
  throw std::runtime_error(std::string("test HTTP peer: ") + what + ": " + std::strerror(errno));
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // std::tolower is undefined for negative values, which a plain char above 127 can be, hence
    // the casts.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  // A blank text must leave here, since substr at npos would throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The first match wins, so later duplicates of a header are not seen.
std::optional<std::string> find_header(const std::vector<std::pair<std::string, std::string>>& headers,
                                       std::string_view name) {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_case(key, name)) return value;
  }
  return std::nullopt;
}

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Sockets here are bound to port 0, which lets the kernel choose a free port; the choice has to be
// asked for afterwards.
std::uint16_t bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) fail("getsockname");
  return ntohs(address.sin_port);
}

// Leaves the socket bound but not listening: HttpPeer's constructor goes on to listen,
// refused_port relies on it not doing so. The caller owns the descriptor.
int bound_loopback_socket() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket");
  const sockaddr_in address = loopback(0);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    fail("bind");
  }
  return fd;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a client that has hung up into a false result; without it SIGPIPE would
    // by default end the whole test process.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Reads from `fd` into `buffer` until it holds `needed` bytes; false when the connection ended.
bool receive_until(int fd, std::string& buffer, std::size_t needed) {
  char block[4096];
  // Bytes that arrived together with the head count too. Anything read beyond `needed` stays in
  // the buffer as the start of the next request.
  while (buffer.size() < needed) {
    const ssize_t got = ::recv(fd, block, sizeof block, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer.append(block, static_cast<std::size_t>(got));
  }
  return true;
}

// Reads one request head (through its blank line) off the front of `buffer`, reading more as needed.
std::optional<std::string> receive_head(int fd, std::string& buffer) {
  char block[4096];
  while (true) {
    // Searching before reading matters: a further request may already be in the buffer, and recv
    // would then block for nothing.
    if (const auto end = buffer.find("\r\n\r\n"); end != std::string::npos) {
      // The last line keeps its CRLF, so parse_request finds every line terminated. For "GET /
      // HTTP/1.1" and a blank line, `end` is 14: the head is 16 bytes long and 18 leave the
      // buffer.
      std::string head = buffer.substr(0, end + 2);
      buffer.erase(0, end + 4);
      return head;
    }
    if (buffer.size() > max_head_size) return std::nullopt;
    const ssize_t got = ::recv(fd, block, sizeof block, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    buffer.append(block, static_cast<std::size_t>(got));
  }
}

// Needs at least one CRLF in `head`, which receive_head guarantees. The protocol version is not
// checked.
std::optional<PeerRequest> parse_request(std::string_view head) {
  PeerRequest request;
  auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_space = request_line.find(' ');
  const auto second_space = request_line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return std::nullopt;
  request.method = request_line.substr(0, first_space);
  // In "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from 4
  // on.
  request.target = request_line.substr(first_space + 1, second_space - first_space - 1);

  head.remove_prefix(line_end + 2);
  while (!head.empty()) {
    line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end == std::string_view::npos ? head.size() : line_end + 2);
    const auto colon = line.find(':');
    // A line without a colon is skipped and does not fail the request. Splitting at the first
    // colon keeps a port in a Host value intact.
    if (colon == std::string_view::npos) continue;
    request.headers.emplace_back(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  request.arrived = std::chrono::steady_clock::now();
  return request;
}

// With both ends inclusive, an empty range cannot be expressed, so an empty body has to be
// answered as unsatisfiable.
struct ByteRange {
  std::size_t first = 0;
  std::size_t last = 0;  // inclusive
};

// The whole text must be decimal digits: empty text, a sign, trailing characters or an overflow
// give nullopt.
std::optional<std::size_t> parse_number(std::string_view text) {
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

enum class RangeAnswer { whole, partial, unsatisfiable };

// A single "bytes=a-b", "bytes=a-" or "bytes=-n"; anything else (several ranges, other units,
// nonsense) is ignored and the whole body is served, as servers commonly do.
RangeAnswer resolve_range(std::string_view value, std::size_t size, ByteRange& range) {
  value = trim(value);
  if (!value.starts_with("bytes=")) return RangeAnswer::whole;
  value.remove_prefix(6);
  const auto dash = value.find('-');
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return RangeAnswer::whole;
  const std::string_view from = trim(value.substr(0, dash));
  const std::string_view to = trim(value.substr(dash + 1));
  if (from.empty()) {
    const auto suffix = parse_number(to);
    if (!suffix) return RangeAnswer::whole;
    // Also keeps `size - 1` below from wrapping around for an empty body.
    if (*suffix == 0 || size == 0) return RangeAnswer::unsatisfiable;
    // For 2000 bytes, "bytes=-500" gives 1500 to 1999; "bytes=-5000" is cut to 0 to 1999 and still
    // counts as partial.
    range = {size - std::min(*suffix, size), size - 1};
    return RangeAnswer::partial;
  }
  const auto first = parse_number(from);
  if (!first) return RangeAnswer::whole;
  // An open end borrows `first` so that the order check passes; its real end is set after `first`
  // is known to lie inside the body.
  const auto last = to.empty() ? std::optional<std::size_t>(*first) : parse_number(to);
  if (!last || *last < *first) return RangeAnswer::whole;
  if (*first >= size) return RangeAnswer::unsatisfiable;
  if (to.empty()) {
    range = {*first, size - 1};
    return RangeAnswer::partial;
  }
  // An end past the body is cut: "bytes=100-9999" of 2000 bytes gives 100 to 1999.
  range = {*first, std::min(*last, size - 1)};
  return RangeAnswer::partial;
}

// Responses that never carry a body, nor a Content-Length.
bool bodyless_status(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

// Writes a chunk size without prefix, 4096 as "1000". The array has ample room for any size_t, so
// the conversion cannot fail.
std::string to_hex(std::size_t value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value, 16);
  return std::string(text, end);
}

}  // namespace

PeerResponse PeerResponse::file(std::string content) {
  PeerResponse response;
  response.body = std::move(content);
  response.ranges = true;
  return response;
}

PeerResponse PeerResponse::redirect(std::string location, int status) {
  PeerResponse response;
  response.status = status;
  response.headers = {{"Location", std::move(location)}};
  return response;
}

std::optional<std::string> PeerRequest::header(std::string_view name) const { return find_header(headers, name); }

HttpPeer::HttpPeer() {
  listen_fd_ = bound_loopback_socket();
  if (::listen(listen_fd_, 128) != 0) fail("listen");
  port_ = bound_port(listen_fd_);
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) fail("pipe");
  wake_read_fd_ = wake[0];
  wake_write_fd_ = wake[1];
  // Started last because the loop uses the listening socket and the pipe. Clients can connect as
  // soon as the constructor returns, as the socket already listens.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpPeer::~HttpPeer() {
  {
    // The lock is released before the joins below, because each connection thread takes it once
    // more to deregister itself.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes threads blocked in recv or send on a connection; they close it themselves.
    for (const int fd : open_connections_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // The acceptor polls without a timeout, so only this byte is sure to wake it.
  [[maybe_unused]] const ssize_t written = ::write(wake_write_fd_, "x", 1);
  acceptor_.join();
  // No thread is added once the acceptor has ended.
  for (auto& thread : connection_threads_) thread.join();
  ::close(listen_fd_);
  ::close(wake_read_fd_);
  ::close(wake_write_fd_);
}

std::string HttpPeer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HttpPeer::respond(std::string path, PeerResponse response) {
  // An empty method is the key for any method; next_response tries it after the request's own.
  add_script("", std::move(path), {std::move(response)});
}

void HttpPeer::respond(std::string method, std::string path, PeerResponse response) {
  add_script(std::move(method), std::move(path), {std::move(response)});
}

void HttpPeer::respond_sequence(std::string path, std::vector<PeerResponse> responses) {
  add_script("", std::move(path), std::move(responses));
}

void HttpPeer::respond_sequence(std::string method, std::string path, std::vector<PeerResponse> responses) {
  add_script(std::move(method), std::move(path), std::move(responses));
}

void HttpPeer::add_script(std::string method, std::string path, std::vector<PeerResponse> responses) {
  // next_response takes `size() - 1` as its last index, which would wrap around for an empty
  // script.
  if (responses.empty()) throw std::invalid_argument("test HTTP peer: a script needs at least one response");
  const std::lock_guard lock(mutex_);
  // Scripting the same method and path again replaces the old script and starts at its first
  // response.
  scripts_[{std::move(method), std::move(path)}] = Script{std::move(responses), 0};
}

std::vector<PeerRequest> HttpPeer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::size_t HttpPeer::request_count() const {
  const std::lock_guard lock(mutex_);
  return requests_.size();
}

// A connection counts once however many requests it carries, so comparing this with request_count
// shows whether the client reuses connections.
std::size_t HttpPeer::connection_count() const {
  const std::lock_guard lock(mutex_);
  return connections_accepted_;
}

// Returns at once when enough requests are already recorded, and false on timeout. A request is
// recorded before it is answered, so true does not mean that the response was sent.
bool HttpPeer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::uint16_t HttpPeer::refused_port() {
  // Bound but never listening, and kept for the whole process, so no other socket can take the port
  // and every connection to it is refused.
  static const int fd = bound_loopback_socket();
  return bound_port(fd);
}

bool HttpPeer::stopping() const {
  const std::lock_guard lock(mutex_);
  return stopping_;
}

// True when the full duration has passed, false when the peer is stopping. Without a duration it
// holds until the stop. New requests signal changed_ as well, so the predicate is what keeps them
// from ending a pause early.
bool HttpPeer::pause(std::optional<std::chrono::milliseconds> duration) {
  std::unique_lock lock(mutex_);
  if (duration) return !changed_.wait_for(lock, *duration, [&] { return stopping_; });
  changed_.wait(lock, [&] { return stopping_; });
  return false;
}

void HttpPeer::accept_loop() {
  while (true) {
    pollfd watched[2] = {{listen_fd_, POLLIN, 0}, {wake_read_fd_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the listening socket, so waiting clients cannot delay the stop.
    if (watched[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held from the check of stopping_ until descriptor and thread are registered: the destructor
    // either finds the connection and shuts it down, or it is closed right here.
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    open_connections_.push_back(fd);
    ++connections_accepted_;
    connection_threads_.emplace_back([this, fd] { serve_connection(fd); });
  }
}

PeerResponse HttpPeer::next_response(const PeerRequest& request) {
  const std::lock_guard lock(mutex_);
  const std::string path = request.target.substr(0, request.target.find('?'));
  // The exact target goes before the path without its query, and the request's method before any
  // method. GET /a?x=1 tries GET with /a?x=1, any with /a?x=1, GET with /a, then any with /a.
  for (const auto& key : {std::pair{request.method, request.target}, std::pair{std::string(), request.target},
                          std::pair{request.method, path}, std::pair{std::string(), path}}) {
    if (const auto found = scripts_.find(key); found != scripts_.end()) {
      Script& script = found->second;
      // The last response repeats once the sequence is used up: two responses are served as 0, 1,
      // 1 and so on. The count belongs to the script, so separate connections advance it together.
      const std::size_t index = std::min(script.served, script.responses.size() - 1);
      ++script.served;
      return script.responses[index];
    }
  }
  PeerResponse not_found;
  not_found.status = 404;
  not_found.body = "not found";
  return not_found;
}

void HttpPeer::serve_connection(int fd) {
  std::string buffer;
  while (!stopping()) {
    const auto head = receive_head(fd, buffer);
    if (!head) break;
    auto request = parse_request(*head);
    if (!request) break;

    // Request bodies are not used by the client under test; read past one to keep the stream in step.
    if (const auto length = request->header("Content-Length")) {
      // A length that is not a number counts as 0, leaving any body to be read as the next head.
      const std::size_t size = parse_number(*length).value_or(0);
      if (!receive_until(fd, buffer, size)) break;
      buffer.erase(0, size);
    }
    {
      // Recorded before the answer goes out, so a client that has its response can rely on
      // requests() containing the request. The block ends the lock before next_response takes it
      // again.
      const std::lock_guard lock(mutex_);
      requests_.push_back(*request);
    }
    changed_.notify_all();

    const PeerResponse response = next_response(*request);
    if (!answer(fd, *request, response)) break;
  }
  // Deregistering and closing under one lock keeps the destructor from shutting down a descriptor
  // number that was closed and has since been given to something else.
  const std::lock_guard lock(mutex_);
  std::erase(open_connections_, fd);
  ::close(fd);
}

// Returns whether the connection can carry another request; on false serve_connection closes it.
bool HttpPeer::answer(int fd, const PeerRequest& request, const PeerResponse& response) {
  if (response.close_before_head) return false;
  if (response.raw) {
    send_all(fd, *response.raw);
    return false;
  }
  if (response.head_delay.count() > 0 && !pause(response.head_delay)) return false;

  const bool is_head = request.method == "HEAD";
  int status = response.status;
  std::string_view body = response.body;
  std::vector<std::pair<std::string, std::string>> headers = response.headers;

  if (response.ranges) {
    headers.emplace_back("Accept-Ranges", "bytes");
    ByteRange range;
    const auto asked = request.header("Range");
    // A range is applied only to a scripted 200, so a scripted error or redirect goes out
    // unchanged.
    switch (asked && status == 200 ? resolve_range(*asked, body.size(), range) : RangeAnswer::whole) {
      case RangeAnswer::whole:
        break;
      case RangeAnswer::partial:
        status = 206;
        // Has to be built while `body` is still whole, as it names the full size: "bytes
        // 1500-1999/2000".
        headers.emplace_back("Content-Range", "bytes " + std::to_string(range.first) + "-" +
                                                  std::to_string(range.last) + "/" + std::to_string(body.size()));
        body = body.substr(range.first, range.last - range.first + 1);
        break;
      case RangeAnswer::unsatisfiable:
        status = 416;
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(body.size()));
        body = {};
        break;
    }
  }

  const bool client_closes = equals_ignoring_case(request.header("Connection").value_or(""), "close");
  const bool chunked = response.framing == BodyFraming::chunked;
  // A stall without a resume time can only end with the peer's stop, so such a connection is never
  // reused.
  const bool keep_alive = !client_closes && response.framing != BodyFraming::until_close &&
                          !response.close_after_bytes && !(response.stall && !response.stall->resume_after);
  switch (response.framing) {
    case BodyFraming::content_length:
      // A Content-Length given by the script stands, even when it differs from the body. A HEAD
      // response carries the length of the body it leaves out, unless the script suppresses it.
      if (!bodyless_status(status) && !find_header(headers, "Content-Length") &&
          !(is_head && response.head_without_length)) {
        headers.emplace_back("Content-Length", std::to_string(body.size()));
      }
      break;
    case BodyFraming::chunked:
      headers.emplace_back("Transfer-Encoding", "chunked");
      break;
    case BodyFraming::until_close:
      headers.emplace_back("Connection", "close");
      break;
  }
  if (client_closes && response.framing != BodyFraming::until_close) headers.emplace_back("Connection", "close");

  std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                     std::string(core::canonical_reason(status).value_or("Unknown")) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "\r\n";
  if (!send_all(fd, head)) return false;
  if (is_head) return keep_alive;

  // Counts body bytes only, without chunk framing; the close and stall positions are measured
  // against it.
  std::size_t sent = 0;
  bool stalled = false;
  const auto stall_due = [&] { return response.stall && !stalled && sent >= response.stall->after_bytes; };
  while (true) {
    // Close and stall are tested before the end of the body, so they also take effect at 0 bytes
    // or exactly at its end. A chunked body closed at its end thus lacks its final chunk.
    if (response.close_after_bytes && sent >= *response.close_after_bytes) return false;
    if (stall_due()) {
      stalled = true;
      if (!pause(response.stall->resume_after)) return false;
    }
    if (sent >= body.size()) break;

    // At least one byte per block, or a chunk_size of 0 would loop for ever.
    std::size_t block = std::min(std::max<std::size_t>(response.chunk_size, 1), body.size() - sent);
    // Blocks are shortened to hit the limits exactly: with a chunk_size of 1000 and a close after
    // 2500, a longer body goes out as 1000, 1000 and 500. The checks above ensure that neither
    // subtraction reaches zero, which in chunked framing would end the body early.
    if (response.close_after_bytes) block = std::min(block, *response.close_after_bytes - sent);
    if (response.stall && !stalled) block = std::min(block, response.stall->after_bytes - sent);
    const std::string_view data = body.substr(sent, block);
    const bool ok = chunked ? send_all(fd, to_hex(block) + "\r\n") && send_all(fd, data) && send_all(fd, "\r\n")
                            : send_all(fd, data);
    if (!ok) return false;
    sent += block;
    if (response.chunk_delay.count() > 0 && sent < body.size() && !pause(response.chunk_delay)) return false;
  }
  // The zero-size chunk marks the end of the body, which lets the client reuse the connection.
  if (chunked && !send_all(fd, "0\r\n\r\n")) return false;
  return keep_alive;
}

}  // namespace orlek::test
