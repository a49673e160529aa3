// The one HTTP client of the backend, on libcurl.
//
// A request streams its response into handlers: `on_head` sees the final response's status and headers
// once, `on_chunk` sees every chunk of the body as it arrives. Either may veto the transfer with a text
// (reported back as HttpErrorKind::aborted with that text) or stop it quietly (Flow::stop). The client
// itself holds no body: sinks, size caps and digests are the transfer layer's (core/transfer.hpp).
//
// Addresses are parsed strictly (a scheme is required, none is guessed), and only http and https are
// spoken, also on redirects. Every transfer has a connect time-out; it, the total and low-speed limits,
// the user agent and the receive buffer are options of each request, so one client serves every caller.
// A client is cheap to copy: copies share one connection pool and may be used from any number of threads
// at once (a request may instead keep its connection with its thread, ConnectionPool). The application
// makes one client and hands it to every command (HttpClientResult).
//
// Every field of the option and request records has a default, so designated initializers may name
// only the fields they set (g++ warns about the others otherwise).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlek::core {

enum class HttpMethod { get, head };

struct HttpClientOptions {
  // Idle pooled connections older than this are closed instead of reused.
  std::chrono::seconds idle_connection_max_age{30};
  // How many idle connections the pool keeps: at least as many as a download runs transfers at once
  // (game/download.cpp checks it), since its transfers all stand idle together whenever each is
  // committing the file it fetched. One fewer made every such moment close a connection and the next
  // transfer connect again.
  long max_idle_connections = 3;
  // Redirects followed before the transfer fails.
  long max_redirects = 10;
};

// A transfer slower than `bytes_per_second` for `duration` is ended as timed out.
struct LowSpeedLimit {
  long bytes_per_second = 1;
  std::chrono::seconds duration{30};
};

// Where a transfer takes its connection from and leaves it afterwards.
enum class ConnectionPool {
  // The client's pool, shared by its copies and by every thread.
  shared,
  // The calling thread's own, for its next transfers of this kind; the thread's connections close when
  // it ends. A worker that runs many short transfers one after another keeps its connection without
  // taking the shared pool's lock twice for each, a lock that the workers beside it contend for.
  this_thread,
};

struct HttpRequest {
  std::string url{};
  HttpMethod method = HttpMethod::get;
  // Extra request headers, for example {"Range", "bytes=-1024"}.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Limit of establishing the connection; it must be positive.
  std::chrono::milliseconds connect_timeout{10'000};
  // Limit of the whole transfer, head and body; none when unset.
  std::optional<std::chrono::milliseconds> total_timeout{};
  std::optional<LowSpeedLimit> low_speed{};
  // Sent as the User-Agent header when set; no User-Agent header otherwise.
  std::optional<std::string> user_agent{};
  // The most libcurl reads from the connection at once (libcurl's default, 16 KiB, when unset). A large
  // buffer saves a read and a poll per 16 KiB of a large body; libcurl accepts up to 512 KiB. The
  // chunks handed to on_chunk may still be smaller: libcurl 7.88 hands a body on in pieces of at most
  // 16 KiB, whatever it read at once.
  std::optional<std::size_t> receive_buffer{};
  ConnectionPool pool = ConnectionPool::shared;
  // A stop request ends the transfer with HttpErrorKind::stopped.
  std::stop_token stop{};
  // Asked with the absolute address of every redirect before it is followed; a refusal ends the
  // transfer with HttpErrorKind::aborted and the text "redirect to {address} is not allowed". Unset:
  // every http or https redirect is followed.
  std::function<bool(std::string_view next_url)> allow_redirect{};
};

struct HttpResponseHead {
  int status = 0;
  // Content-Length of the final response, when it announced one.
  std::optional<std::uint64_t> content_length{};
  // Headers of the final response (after redirects), names in lower case, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers{};
  // The address that answered, after redirects.
  std::string effective_url{};

  // Value of the first header with this name (compared without regard to case).
  [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const;
};

enum class Flow { proceed, stop };
using HandlerVerdict = std::expected<Flow, std::string>;

struct HttpHandlers {
  // Called once, before the first chunk (also for an empty body). Unset: proceed.
  std::function<HandlerVerdict(const HttpResponseHead&)> on_head{};
  // Called for every chunk of the body in order. Unset: the body is read and dropped.
  std::function<HandlerVerdict(std::span<const std::byte>)> on_chunk{};
};

enum class HttpErrorKind {
  invalid_url,      // the address could not be parsed, or names a scheme other than http and https
  before_response,  // resolution, connection, TLS, a broken or missing response head, a time-out before it
  body,             // the response head arrived but the body could not be read to its end
  aborted,          // a handler refused: the message is the handler's text
  stopped,          // the request's stop token was triggered
};

struct HttpError {
  HttpErrorKind kind = HttpErrorKind::before_response;
  // libcurl's own description of what failed (with its detail message), or the handler's text.
  std::string message{};
  // True when a connect, total or low-speed limit ended the transfer.
  bool timed_out = false;
};

class HttpClient {
 public:
  static std::expected<HttpClient, std::string> create(HttpClientOptions options = {});

  // The process-wide client, made on first use with the default options and kept until the process
  // ends, so that one connection pool serves the commands and the page; the failure to make it is
  // libcurl's text, answered again on every call. The application takes it once and hands it on.
  static std::expected<HttpClient, std::string> shared();

  // Runs one request to its end. Returns the final response's head when the body was read completely
  // (or a handler chose Flow::stop), whatever the status. An exception thrown by a handler ends the
  // transfer and is rethrown from here, once libcurl has returned.
  [[nodiscard]] std::expected<HttpResponseHead, HttpError> send(const HttpRequest& request,
                                                                const HttpHandlers& handlers) const;

 private:
  struct Shared;
  explicit HttpClient(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

// The client that the application made for the commands, or why it could not make one (libcurl's
// text). The commands are handed it (main/command_table.hpp, AppServices) and word the reason in their
// own texts; a test hands in a client of its own.
using HttpClientResult = std::expected<HttpClient, std::string>;

// A status in 200 … 299.
constexpr bool is_success_status(int status) { return status >= 200 && status <= 299; }

// The standard reason phrase of a status code ("Not Found"), none for a code without one.
std::optional<std::string_view> canonical_reason(int status);

// The code, a space and its reason phrase: "404 Not Found", or "599 <unknown status code>".
std::string status_line_text(int status);

// Checks an address the way the client does before any connection: absolute, scheme http or https,
// with a host. Answers the error text the client would give.
std::expected<void, std::string> check_http_url(std::string_view url);

}  // namespace orlek::core
