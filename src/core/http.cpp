#include "core/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <exception>
#include <mutex>

#include "core/ascii_case.hpp"

namespace orlek::core {
namespace {

// ---- Owners of the C handles ----------------------------------------------------------------------

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const noexcept { curl_multi_cleanup(handle); }
};
struct ShareDeleter {
  void operator()(CURLSH* handle) const noexcept { curl_share_cleanup(handle); }
};
struct UrlDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
struct CurlStringDeleter {
  void operator()(char* text) const noexcept { curl_free(text); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using ShareHandle = std::unique_ptr<CURLSH, ShareDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// An easy handle attached to a multi handle for the length of one transfer.
class MultiAttachment {
 public:
  MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~MultiAttachment() {
    if (attached_) curl_multi_remove_handle(multi_, easy_);
  }
  MultiAttachment(const MultiAttachment&) = delete;
  MultiAttachment& operator=(const MultiAttachment&) = delete;
  [[nodiscard]] bool attached() const { return attached_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

// A handle for one transfer: the one this thread keeps for its transfers, made on its first and kept
// for the next, or one of its own while the thread's is busy (a transfer started from a handler of
// another). `Kind` makes a handle and readies a kept one, as it is handed back, for the next transfer.
template <typename Kind>
class ThreadKept {
 public:
  ThreadKept() {
    thread_local Kept kept;
    if (!kept.in_use && kept.handle) {
      kept_ = &kept;
      kept.in_use = true;
      raw_ = kept.handle.get();
    } else {
      own_ = Kind::make();
      raw_ = own_.get();
    }
  }
  ~ThreadKept() {
    if (!kept_) return;
    Kind::hand_back(raw_);
    kept_->in_use = false;
  }
  ThreadKept(const ThreadKept&) = delete;
  ThreadKept& operator=(const ThreadKept&) = delete;

  [[nodiscard]] auto* get() const { return raw_; }

 private:
  using Handle = decltype(Kind::make());
  struct Kept {
    Handle handle = Kind::make();
    bool in_use = false;
  };

  Kept* kept_ = nullptr;
  Handle own_;
  typename Handle::pointer raw_ = nullptr;
};

// Making a multi handle costs a socket pair for its wake-up and a few system calls, dropping it a few
// more. A kept one holds the thread's own connections (ConnectionPool::this_thread) between transfers.
struct MultiKind {
  static MultiHandle make() { return MultiHandle{curl_multi_init()}; }
  static void hand_back(CURLM*) {}
};

// Making an easy handle and cleaning it up costs more than the rest of libcurl's work for a small file
// on a kept connection. A kept one is taken out of its share (the client's, which may go before the
// thread does) and reset to libcurl's defaults as it is handed back, so it points at nothing of a
// finished transfer; a reset alone would keep the share.
struct EasyKind {
  static EasyHandle make() { return EasyHandle{curl_easy_init()}; }
  static void hand_back(CURL* easy) {
    curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
    curl_easy_reset(easy);
  }
};

using TransferMulti = ThreadKept<MultiKind>;
using TransferEasy = ThreadKept<EasyKind>;

// Counts a transfer as running through a pool for as long as it lives.
class InFlight {
 public:
  explicit InFlight(std::atomic<long>& count) : count_(count) { count_.fetch_add(1, std::memory_order_relaxed); }
  ~InFlight() { count_.fetch_sub(1, std::memory_order_relaxed); }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;

  // The other transfers running through the pool now.
  [[nodiscard]] long others() const { return count_.load(std::memory_order_relaxed) - 1; }

 private:
  std::atomic<long>& count_;
};

// curl_global_init is not thread-safe and must run before any other libcurl call; the process never
// calls curl_global_cleanup because it ends with _exit while transfers may still be running.
CURLcode global_init_result() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  out += text;
  out += '"';
  return out;
}

// The path, query and fragment of an address as a browser sends them: spaces, quotes, angle brackets,
// backticks, braces, control characters and bytes beyond ASCII percent-encoded, and "\" read as "/"
// (game and cache file names may hold any of them); "%" escapes already present are kept.
std::string encode_like_a_browser(std::string_view url) {
  const auto authority = url.find("://");
  if (authority == std::string_view::npos) return std::string(url);
  const auto path = url.find_first_of("/\\?#", authority + 3);
  if (path == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, path));
  static constexpr char hex[] = "0123456789ABCDEF";
  bool in_path = true;
  for (const char c : url.substr(path)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '?' || c == '#') in_path = false;
    if (c == '\\' && in_path) {
      out += '/';
    } else if (byte <= 0x20 || byte >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::expected<UrlHandle, std::string> parse_http_url(std::string_view url) {
  const auto fail = [&](std::string_view why) {
    return std::unexpected("invalid URL " + quoted(url) + ": " + std::string(why));
  };
  if (url.find('\0') != std::string_view::npos) return fail("the address contains a NUL character");

  UrlHandle handle{curl_url()};
  if (!handle) return fail("out of memory");
  // Flags 0: no guessed scheme and no default scheme, so a bare "example.com/x" is refused.
  const std::string text = encode_like_a_browser(url);
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }

  char* raw_scheme = nullptr;
  if (const CURLUcode rc = curl_url_get(handle.get(), CURLUPART_SCHEME, &raw_scheme, 0); rc != CURLUE_OK) {
    return fail(curl_url_strerror(rc));
  }
  const CurlString scheme{raw_scheme};
  if (!equals_ignoring_ascii_case(scheme.get(), "http") && !equals_ignoring_ascii_case(scheme.get(), "https")) {
    return fail("scheme " + quoted(scheme.get()) + " is not supported, only http and https are");
  }

  char* raw_host = nullptr;
  const CURLUcode host_rc = curl_url_get(handle.get(), CURLUPART_HOST, &raw_host, 0);
  const CurlString host{raw_host};
  if (host_rc != CURLUE_OK || host == nullptr || *host == '\0') {
    return fail(curl_url_strerror(host_rc != CURLUE_OK ? host_rc : CURLUE_NO_HOST));
  }
  return handle;
}

std::optional<int> parse_status_line(std::string_view line) {
  // "HTTP/1.1 200 OK", "HTTP/2 200"
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view rest = line.substr(space + 1);
  int status = 0;
  const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), status);
  if (ec != std::errc{} || end - rest.data() != 3) return std::nullopt;
  return status;
}

// What one transfer has seen so far. The C callbacks only record into it; decisions about the
// answer are made after libcurl returns.
struct Transfer {
  Transfer(const HttpHandlers& callers_handlers, const HttpRequest& request)
      : handlers(callers_handlers), stop(request.stop), allow_redirect(request.allow_redirect) {}

  const HttpHandlers& handlers;
  const std::stop_token& stop;
  const std::function<bool(std::string_view)>& allow_redirect;
  CURL* easy = nullptr;

  HttpResponseHead head;
  // The blank line after the current response's head was seen.
  bool head_complete = false;
  // The current response is the one the caller gets: complete, not interim (1xx), not a redirect.
  bool head_final = false;
  bool head_delivered = false;

  std::optional<std::string> refusal;
  bool stopped_by_handler = false;
  bool stopped_by_token = false;
  std::exception_ptr exception;

  // Applies a handler's verdict; false ends the transfer.
  bool accept(const HandlerVerdict& verdict) {
    if (!verdict) {
      refusal = verdict.error();
      return false;
    }
    if (*verdict == Flow::stop) {
      stopped_by_handler = true;
      return false;
    }
    return true;
  }

  bool deliver_head() {
    head_delivered = true;
    // libcurl's parsed value (which also knows when a length must be ignored, as with chunked bodies),
    // but only when this response announced one: libcurl answers 0 for a 204 that never did.
    curl_off_t length = -1;
    if (head.header("content-length") &&
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    const char* effective = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
      head.effective_url = effective;
    }
    if (!handlers.on_head) return true;
    return accept(handlers.on_head(head));
  }

  // The absolute address a Location header leads to, resolved against the address that answered.
  std::optional<std::string> redirect_target(std::string_view location) const {
    const char* current = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || current == nullptr) {
      return std::nullopt;
    }
    UrlHandle url{curl_url()};
    if (!url || curl_url_set(url.get(), CURLUPART_URL, current, 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_URL, std::string(location).c_str(), 0) != CURLUE_OK) {
      return std::nullopt;
    }
    char* resolved = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK || resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    curl_free(resolved);
    return out;
  }

  // Returns false to end the transfer.
  bool on_header_line(std::string_view line) {
    if (line.starts_with("HTTP/")) {
      // Every response of the exchange (interim, redirect, final) starts afresh.
      head = HttpResponseHead{};
      head.status = parse_status_line(line).value_or(0);
      head_complete = false;
      head_final = false;
      return true;
    }
    if (head_complete) return true;  // trailers of a chunked body do not belong to the head
    line = line.substr(0, line.find_last_not_of("\r\n") + 1);
    if (line.empty()) {
      head_complete = true;
      const bool interim = head.status >= 100 && head.status < 200;
      // FOLLOWLOCATION is always on, so libcurl follows any 3xx that names a Location.
      const auto location = head.header("location");
      const bool redirect = head.status >= 300 && head.status < 400 && location.has_value();
      head_final = !interim && !redirect;
      if (redirect && allow_redirect) {
        auto target = redirect_target(*location);
        if (!target || !allow_redirect(*target)) {
          refusal = "redirect to " + (target ? *target : std::string(*location)) + " is not allowed";
          return false;
        }
      }
      // The caller sees the head as soon as it is complete, even when the body then stalls.
      if (head_final) return deliver_head();
      return true;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !head.headers.empty()) {
      // An obsolete folded continuation of the previous header.
      auto& value = head.headers.back().second;
      if (!value.empty()) value += ' ';
      value += trim(line);
      return true;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return true;
    head.headers.emplace_back(to_lower_ascii(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    return true;
  }

  // Returns false to end the transfer.
  bool on_body(std::span<const std::byte> bytes) {
    if (!head_final) return true;  // the body of a redirect or interim response is not the caller's
    if (!head_delivered && !deliver_head()) return false;
    if (bytes.empty() || !handlers.on_chunk) return true;
    return accept(handlers.on_chunk(bytes));
  }
};

extern "C" {

size_t header_callback(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    return transfer.on_header_line(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    transfer.exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const size_t length = size * count;
  try {
    const std::span bytes(reinterpret_cast<const std::byte*>(data), length);
    return transfer.on_body(bytes) ? length : CURL_WRITEFUNC_ERROR;
  } catch (...) {
    transfer.exception = std::current_exception();
    return CURL_WRITEFUNC_ERROR;
  }
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (transfer.stop.stop_requested()) {
    transfer.stopped_by_token = true;
    return 1;
  }
  return 0;
}

}  // extern "C"

// One lock per kind of shared data, so DNS look-ups do not wait for the connection pool.
struct PoolLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

extern "C" {
void lock_callback(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<PoolLocks*>(user)->locks.at(data).lock();
}
void unlock_callback(CURL*, curl_lock_data data, void* user) { static_cast<PoolLocks*>(user)->locks.at(data).unlock(); }
}  // extern "C"

std::string curl_message(CURLcode code, const char* detail) {
  std::string message = curl_easy_strerror(code);
  const std::string_view extra = trim(detail);
  if (!extra.empty()) {
    message += ": ";
    message += extra;
  }
  return message;
}

HttpError stopped_error() { return HttpError{HttpErrorKind::stopped, "the transfer was stopped", false}; }

// Collects the first failing curl_easy_setopt so that setup reads as a plain list of options.
class EasyOptions {
 public:
  explicit EasyOptions(CURL* easy) : easy_(easy) {}

  template <typename Value>
  void set(CURLoption option, Value value) {
    if (result_ != CURLE_OK) return;
    result_ = curl_easy_setopt(easy_, option, value);
  }
  [[nodiscard]] CURLcode result() const { return result_; }

 private:
  CURL* easy_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

struct HttpClient::Shared {
  HttpClientOptions options;
  // Transfers running through the pool right now.
  std::atomic<long> in_flight{0};
  PoolLocks locks;
  // Declared after the locks: curl_share_cleanup still takes them.
  ShareHandle share;
};

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

HttpClient::HttpClient(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::expected<HttpClient, std::string> HttpClient::create(HttpClientOptions options) {
  if (const CURLcode rc = global_init_result(); rc != CURLE_OK) {
    return std::unexpected(std::string("libcurl could not be initialised: ") + curl_easy_strerror(rc));
  }
  auto shared = std::make_shared<Shared>();
  shared->options = std::move(options);
  shared->share.reset(curl_share_init());
  if (!shared->share) return std::unexpected(std::string("libcurl could not create a share handle"));

  CURLSH* share = shared->share.get();
  for (const CURLSHcode rc : {curl_share_setopt(share, CURLSHOPT_USERDATA, static_cast<void*>(&shared->locks)),
                              curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_callback),
                              curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_callback),
                              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS),
                              curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT)}) {
    if (rc != CURLSHE_OK) {
      return std::unexpected(std::string("libcurl could not share its pool: ") + curl_share_strerror(rc));
    }
  }
  return HttpClient(std::move(shared));
}

std::expected<HttpClient, std::string> HttpClient::shared() {
  // Made once (thread-safe); the process ends with _exit, so it outlives every detached task.
  static const std::expected<HttpClient, std::string> client = create();
  return client;
}

std::expected<HttpResponseHead, HttpError> HttpClient::send(const HttpRequest& request,
                                                            const HttpHandlers& handlers) const {
  auto url = parse_http_url(request.url);
  if (!url) return std::unexpected(HttpError{HttpErrorKind::invalid_url, std::move(url.error()), false});
  if (request.stop.stop_requested()) return std::unexpected(stopped_error());

  const HttpClientOptions& options = shared_->options;
  const auto setup_failed = [](const std::string& what) {
    return std::unexpected(HttpError{HttpErrorKind::before_response, what, false});
  };
  if (request.connect_timeout <= std::chrono::milliseconds::zero()) {
    return setup_failed("the connect time-out must be positive");
  }

  HeaderList header_list;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value ("Name:" would remove it).
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* appended = curl_slist_append(header_list.get(), line.c_str());
    if (appended == nullptr) return setup_failed("out of memory");
    (void)header_list.release();
    header_list.reset(appended);
  }

  // Declared before the easy handle, which points at both until it is handed back.
  std::array<char, CURL_ERROR_SIZE> detail{};
  Transfer transfer(handlers, request);

  const TransferEasy easy;
  if (easy.get() == nullptr) return setup_failed("libcurl could not create a transfer");
  transfer.easy = easy.get();

  EasyOptions set(easy.get());
  set.set(CURLOPT_ERRORBUFFER, detail.data());
  set.set(CURLOPT_CURLU, url->get());
  // Without the share, libcurl keeps the connection (and its address look-ups) in the multi handle,
  // which is the thread's own (TransferMulti).
  const bool shared_pool = request.pool == ConnectionPool::shared;
  if (shared_pool) set.set(CURLOPT_SHARE, shared_->share.get());
  set.set(CURLOPT_NOSIGNAL, 1L);
  set.set(CURLOPT_PROTOCOLS_STR, "http,https");
  set.set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set.set(CURLOPT_FOLLOWLOCATION, 1L);
  set.set(CURLOPT_MAXREDIRS, options.max_redirects);
  set.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  set.set(CURLOPT_MAXAGE_CONN, static_cast<long>(options.idle_connection_max_age.count()));
  set.set(CURLOPT_MAXCONNECTS, options.max_idle_connections);
  // Bodies are handed over exactly as the server sent them (digests are taken over those bytes).
  set.set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  // libcurl sends no User-Agent unless one is set.
  if (request.user_agent) set.set(CURLOPT_USERAGENT, request.user_agent->c_str());
  if (request.receive_buffer) set.set(CURLOPT_BUFFERSIZE, static_cast<long>(*request.receive_buffer));
  if (request.total_timeout) {
    // Zero would mean "no limit" to libcurl.
    set.set(CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(request.total_timeout->count())));
  }
  if (request.low_speed) {
    set.set(CURLOPT_LOW_SPEED_LIMIT, request.low_speed->bytes_per_second);
    set.set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.low_speed->duration.count()));
  }
  if (request.method == HttpMethod::head) set.set(CURLOPT_NOBODY, 1L);
  if (header_list) set.set(CURLOPT_HTTPHEADER, header_list.get());
  set.set(CURLOPT_HEADERFUNCTION, header_callback);
  set.set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set.set(CURLOPT_WRITEFUNCTION, write_callback);
  set.set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set.set(CURLOPT_XFERINFOFUNCTION, progress_callback);
  set.set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
  set.set(CURLOPT_NOPROGRESS, 0L);
  if (set.result() != CURLE_OK) return setup_failed(curl_message(set.result(), detail.data()));

  // The transfer runs on a multi handle that no other transfer uses meanwhile, so that a stop request
  // can wake it at once instead of waiting for libcurl's next progress tick.
  const TransferMulti multi;
  if (multi.get() == nullptr) return setup_failed("libcurl could not create a transfer");
  const MultiAttachment attachment(multi.get(), easy.get());
  if (!attachment.attached()) return setup_failed("libcurl could not start the transfer");
  const std::stop_callback wake_on_stop(request.stop, [m = multi.get()] { curl_multi_wakeup(m); });

  // libcurl reads the pool's bound from the multi handle of the transfer that hands its connection
  // back, inside curl_multi_perform, and counts every connection of the pool, those in use included.
  // The transfers running beside this one keep theirs, so the bound is theirs plus the idle ones to
  // keep; a bare bound would close the connection of every third transfer of a job that runs three at
  // once, and make the next one connect again. A thread's own pool holds only its own connections.
  std::optional<InFlight> in_shared_pool;
  if (shared_pool) in_shared_pool.emplace(shared_->in_flight);
  const auto perform = [&](int& still_running) {
    const long others_in_pool = in_shared_pool ? in_shared_pool->others() : 0;
    curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, options.max_idle_connections + others_in_pool);
    return curl_multi_perform(multi.get(), &still_running);
  };
  int running = 0;
  CURLMcode multi_rc = perform(running);
  while (multi_rc == CURLM_OK && running > 0 && !transfer.exception) {
    if (request.stop.stop_requested()) {
      transfer.stopped_by_token = true;
      break;
    }
    multi_rc = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    if (multi_rc == CURLM_OK) multi_rc = perform(running);
  }
  if (transfer.exception) std::rethrow_exception(transfer.exception);
  if (transfer.stopped_by_token) return std::unexpected(stopped_error());
  if (multi_rc != CURLM_OK) {
    return std::unexpected(HttpError{HttpErrorKind::before_response, curl_multi_strerror(multi_rc), false});
  }

  CURLcode rc = CURLE_OK;
  int queued = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) rc = message->data.result;
  }

  if (rc == CURLE_OK && !transfer.head_complete) {
    // libcurl accepts a connection that closes inside the head as a complete, empty response.
    return std::unexpected(HttpError{HttpErrorKind::before_response,
                                     curl_message(CURLE_WEIRD_SERVER_REPLY, "the response head is incomplete"), false});
  }
  if (rc == CURLE_OK && !transfer.head_delivered) {
    // An empty body (or a HEAD request): the head is handed over at the end.
    transfer.head_final = true;
    transfer.deliver_head();
  }
  if (transfer.refusal) return std::unexpected(HttpError{HttpErrorKind::aborted, *transfer.refusal, false});
  if (transfer.stopped_by_handler || rc == CURLE_OK) return std::move(transfer.head);
  if (transfer.stopped_by_token || rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(stopped_error());

  return std::unexpected(HttpError{
      transfer.head_final ? HttpErrorKind::body : HttpErrorKind::before_response,
      curl_message(rc, detail.data()),
      rc == CURLE_OPERATION_TIMEDOUT,
  });
}

std::optional<std::string_view> canonical_reason(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return std::nullopt;
  }
}

std::string status_line_text(int status) {
  return std::to_string(status) + " " + std::string(canonical_reason(status).value_or("<unknown status code>"));
}

std::expected<void, std::string> check_http_url(std::string_view url) {
  auto parsed = parse_http_url(url);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  return {};
}

}  // namespace orlek::core
