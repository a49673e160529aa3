/*
 * Drives HttpClient against a scripted peer on this machine and checks both sides: what the client
 * returns and what the peer saw arrive. A typical test scripts a path with respond(), sends a
 * request, often with the handlers of a Recording, and then compares the head, the body and the
 * peer's request and connection counts. Failures are told apart by HttpErrorKind and by libcurl's
 * own text. Parameterised suites run one test body over a table of named cases. The tests of
 * address checks and reason phrases at large need no peer.
 */
#include "core/http.hpp"

#include <curl/curl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/http_peer.hpp"

namespace orlek::core {
namespace {

using namespace std::chrono_literals;
using test::BodyFraming;
using test::HttpPeer;
using test::PeerResponse;
using test::PeerStall;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What the handlers saw during one transfer.
struct Recording {
  // Counted rather than flagged, so that a second head, such as that of a redirect, shows up.
  int head_calls = 0;
  // Set when a chunk arrives while head_calls is still 0, and not cleared again, so a single early
  // chunk is enough to fail a test.
  bool chunk_before_head = false;
  std::size_t chunks = 0;
  // The head as the handler saw it, kept apart from the one send() returns so that the two can be
  // compared.
  HttpResponseHead head;
  std::string body;

  // The handlers capture this Recording by address, so it must stay in place until the transfer is
  // over. Both answer Flow::proceed, which leaves the end of the transfer to the peer, a limit or
  // the stop token.
  HttpHandlers handlers() {
    return HttpHandlers{
        .on_head = [this](const HttpResponseHead& seen) -> HandlerVerdict {
          ++head_calls;
          head = seen;
          return Flow::proceed;
        },
        .on_chunk = [this](std::span<const std::byte> chunk) -> HandlerVerdict {
          if (head_calls == 0) chunk_before_head = true;
          ++chunks;
          // The length is passed along, so NUL bytes in a body are kept.
          body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
          return Flow::proceed;
        },
    };
  }
};

// A response read whole, as a transfer into memory keeps it.
struct Fetched {
  HttpResponseHead head;
  std::string body;
};

// Sends with a Recording's handlers and joins the returned head with the recorded body. A status
// such as 404 still gives a Fetched; only a failed transfer gives the error. The body is moved out
// after send() has returned, when the handlers are done with it.
std::expected<Fetched, HttpError> fetch(const HttpClient& client, const HttpRequest& request) {
  Recording seen;
  auto head = client.send(request, seen.handlers());
  if (!head) return std::unexpected(std::move(head.error()));
  return Fetched{std::move(*head), std::move(seen.body)};
}

HttpClient make_client(HttpClientOptions options = {}) {
  auto client = HttpClient::create(std::move(options));
  // This is EXPECT because googletest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(client.has_value()) << client.error();
  return std::move(*client);
}

// googletest builds a new fixture object for each test, so each has its own client and its own
// peer, with nothing scripted and the counts at zero. The client is declared after the peer and is
// therefore destroyed first, while the peer is still there.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpRequest get(std::string_view path) const { return HttpRequest{.url = peer.url(path)}; }

  HttpPeer peer;
  HttpClient client = make_client();
};

// ---- Responses that arrive whole ------------------------------------------------------------------

struct ResponseCase {
  // This becomes part of the test's name, so it may hold only letters, digits and underscores and
  // must be unique within its suite.
  std::string name;
  // googletest finds PrintTo by argument-dependent lookup and shows a case by its name in failure
  // output.
  friend void PrintTo(const ResponseCase& c, std::ostream* out) { *out << c.name; }
  PeerResponse response;
  // Stays nullopt where the response states no length: chunked, ended by the close, or a 204.
  std::optional<std::uint64_t> content_length;
};

class HttpResponseTest : public HttpClientTest, public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(HttpResponseTest, DeliversStatusHeadersAndBodyOfTheResponse) {
  const ResponseCase& c = GetParam();
  PeerResponse response = c.response;
  response.headers.emplace_back("X-Served-By", "peer");
  peer.respond("/r", response);

  Recording seen;
  // The script for "/r" answers "/r?x=1" as well: the peer leaves the query out when it looks up a
  // path.
  const auto head = client.send(get("/r?x=1"), seen.handlers());

  // The text after << is evaluated only when the assertion fails, which is why error() may be
  // called there.
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, c.response.status);
  EXPECT_EQ(head->content_length, c.content_length);
  // The lookup ignores case: both spellings find the header that was sent as "X-Served-By".
  EXPECT_EQ(head->header("x-served-by"), "peer");
  EXPECT_EQ(head->header("X-SERVED-BY"), "peer");
  EXPECT_EQ(head->effective_url, peer.url("/r?x=1"));
  EXPECT_EQ(seen.head_calls, 1);
  EXPECT_FALSE(seen.chunk_before_head);
  EXPECT_EQ(seen.head.status, head->status);
  EXPECT_EQ(seen.body, c.response.body);
}

// Twenty bytes in blocks of 4 make five chunks, spaced by 5 ms, so the body cannot be taken in
// with a single read.
PeerResponse chunked_in_small_blocks() {
  PeerResponse response{.body = "0123456789abcdefghij", .framing = BodyFraming::chunked};
  response.chunk_size = 4;
  response.chunk_delay = 5ms;
  return response;
}

// A 404 or 503 is an answer, not a failure: the transfer succeeds and judging the status is left
// to the caller. An empty body announces length 0, while a 204 announces none. The large body has
// 3145735 bytes, so it spans many reads and does not end on a round buffer boundary.
INSTANTIATE_TEST_SUITE_P(
    Http, HttpResponseTest,
    ::testing::Values(
        ResponseCase{"content_length", {.body = "hello"}, 5}, ResponseCase{"empty_body", {.body = ""}, 0},
        ResponseCase{"no_content", {.status = 204}, std::nullopt},
        ResponseCase{"not_found_is_an_answer", {.status = 404, .body = "missing"}, 7},
        ResponseCase{"server_error_is_an_answer", {.status = 503, .body = "busy"}, 4},
        ResponseCase{"chunked", {.body = "chunked body", .framing = BodyFraming::chunked}, std::nullopt},
        ResponseCase{"chunked_in_delayed_blocks", chunked_in_small_blocks(), std::nullopt},
        ResponseCase{"ended_by_close", {.body = "until the end", .framing = BodyFraming::until_close}, std::nullopt},
        ResponseCase{"large", {.body = std::string(3 * 1024 * 1024 + 7, 'z')}, 3 * 1024 * 1024 + 7}),
    [](const auto& instance) { return instance.param.name; });

TEST_F(HttpClientTest, HeadersKeepArrivalOrderWithLowerCaseNames) {
  // The repeated name has another header in between, so a client that grouped or merged equal
  // names would break the expected order.
  peer.respond("/h", {.headers = {{"X-Multi", "one"}, {"Content-Type", "text/plain"}, {"X-Multi", "two"}}});

  const auto head = client.send(get("/h"), {});

  ASSERT_TRUE(head.has_value()) << head.error().message;
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& header : head->headers) {
    // Headers the peer adds by itself are left out of the comparison. The names must already be in
    // lower case for this filter to match.
    if (header.first.starts_with("x-") || header.first == "content-type") ours.push_back(header);
  }
  EXPECT_THAT(ours, ::testing::ElementsAre(std::pair<std::string, std::string>{"x-multi", "one"},
                                           std::pair<std::string, std::string>{"content-type", "text/plain"},
                                           std::pair<std::string, std::string>{"x-multi", "two"}));
  // For a repeated name the lookup answers with the first value.
  EXPECT_EQ(head->header("X-Multi"), "one");
  EXPECT_EQ(head->header("x-absent"), std::nullopt);
}

TEST_F(HttpClientTest, BodyIsDeliveredAsSentWithoutDecoding) {
  // The length is given because the text contains NUL bytes. These ten bytes are a gzip header
  // without any data, so a client that tried to decode them could not return them unchanged.
  const std::string gzip_bytes("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  peer.respond("/z", {.headers = {{"Content-Encoding", "gzip"}}, .body = gzip_bytes});

  const auto response = fetch(client, get("/z"));

  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, gzip_bytes);
  // The client must not offer compression either, since it would hand the compressed bytes on as
  // they are.
  EXPECT_EQ(peer.requests().at(0).header("Accept-Encoding"), std::nullopt);
}

// ---- Redirects ------------------------------------------------------------------------------------

TEST_F(HttpClientTest, RedirectDeliversOnlyTheFinalResponse) {
  // The first hop has a header and a body of its own, so that anything leaking from it into the
  // result is noticed.
  PeerResponse moved = PeerResponse::redirect("/second");
  moved.headers.emplace_back("X-Hop", "first");
  moved.body = "redirect body";
  peer.respond("/first", moved);
  peer.respond("/second", {.headers = {{"X-Final", "yes"}}, .body = "final body", .framing = BodyFraming::chunked});

  Recording seen;
  const auto head = client.send(get("/first"), seen.handlers());

  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->effective_url, peer.url("/second"));
  EXPECT_EQ(head->header("x-final"), "yes");
  EXPECT_EQ(head->header("x-hop"), std::nullopt);
  EXPECT_EQ(head->header("location"), std::nullopt);
  // The redirect announced 13 bytes; the chunked final response announced none.
  EXPECT_EQ(head->content_length, std::nullopt);
  // Two responses but one head: the handlers are not called for the redirect.
  EXPECT_EQ(seen.head_calls, 1);
  EXPECT_EQ(seen.body, "final body");
  ASSERT_EQ(peer.request_count(), 2u);
  EXPECT_EQ(peer.requests()[1].target, "/second");
}

TEST_F(HttpClientTest, RedirectChainOfEveryKindIsFollowed) {
  // The targets come in three forms: an absolute path, a full address, and the relative "d", which
  // resolves against "/c" to "/d".
  peer.respond("/a", PeerResponse::redirect("/b", 301));
  peer.respond("/b", PeerResponse::redirect(peer.url("/c"), 307));
  peer.respond("/c", PeerResponse::redirect("d", 308));
  peer.respond("/d", PeerResponse::redirect("/e", 303));
  peer.respond("/e", {.body = "end"});

  const auto response = fetch(client, get("/a"));

  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "end");
  EXPECT_EQ(response->head.effective_url, peer.url("/e"));
}

TEST_F(HttpClientTest, RedirectToAnotherSchemeIsRefused) {
  peer.respond("/away", PeerResponse::redirect("ftp://127.0.0.1:" + std::to_string(peer.port()) + "/file"));

  Recording seen;
  const auto head = client.send(get("/away"), seen.handlers());

  ASSERT_FALSE(head.has_value());
  // The redirect itself did arrive, but it is not the final response, so the failure still counts
  // as one before the response.
  EXPECT_EQ(head.error().kind, HttpErrorKind::before_response);
  EXPECT_THAT(head.error().message, StartsWith(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)));
  EXPECT_EQ(seen.head_calls, 0);
  EXPECT_EQ(peer.request_count(), 1u);
}

TEST_F(HttpClientTest, RedirectsPassTheCallersCheckBeforeTheyAreFollowed) {
  peer.respond("/inside", PeerResponse::redirect("/inside-too"));
  peer.respond("/inside-too", {.body = "kept"});
  // "localhost" leads to the same machine under another name: the check below refuses it by its
  // text, while a client that followed it anyway would raise the peer's request count.
  peer.respond("/leave", PeerResponse::redirect("http://localhost:" + std::to_string(peer.port()) + "/elsewhere"));
  std::vector<std::string> asked;
  HttpRequest request = get("/inside");
  // The check records what it is asked and admits by prefix. It stays in the request, which is
  // used again below with another address.
  request.allow_redirect = [&](std::string_view next) {
    asked.emplace_back(next);
    return next.starts_with("http://127.0.0.1:");
  };

  const auto allowed = fetch(client, request);
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message;
  EXPECT_EQ(allowed->body, "kept");
  EXPECT_EQ(asked, std::vector<std::string>{peer.url("/inside-too")}) << "relative locations are resolved first";

  request.url = peer.url("/leave");
  const auto refused = fetch(client, request);
  ASSERT_FALSE(refused.has_value());
  // The refusal is the caller's decision, so its kind is aborted, as when a handler refuses.
  EXPECT_EQ(refused.error().kind, HttpErrorKind::aborted);
  EXPECT_EQ(refused.error().message,
            "redirect to http://localhost:" + std::to_string(peer.port()) + "/elsewhere is not allowed");
  // Two requests for "/inside" and its target, and one for "/leave".
  EXPECT_EQ(peer.request_count(), 3u) << "the refused address is never asked";
}

TEST_F(HttpClientTest, HeadArrivesBeforeAStalledBody) {
  // The peer stalls before the first body byte, so a client that held the head back until some
  // body arrived would not get any further.
  peer.respond("/missing", {.status = 404, .body = "gone for good", .stall = PeerStall{.after_bytes = 0}});
  HttpHandlers handlers{.on_head = [&](const HttpResponseHead& head) -> HandlerVerdict {
    EXPECT_EQ(head.status, 404);
    // Stopping ends the transfer as a success, which is why the head comes back as a value below.
    return Flow::stop;
  }};
  const auto head = client.send(get("/missing"), handlers);
  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 404);
}

TEST_F(HttpClientTest, RedirectLoopEndsAfterTheLimit) {
  const HttpClient limited = make_client({.max_redirects = 3});
  peer.respond("/loop", PeerResponse::redirect("/loop"));

  const auto head = limited.send(get("/loop"), {});

  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, HttpErrorKind::before_response);
  EXPECT_THAT(head.error().message, StartsWith(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)));
  // The first request and three followed redirects make four; the redirect in the fourth answer is
  // one too many.
  EXPECT_EQ(peer.request_count(), 4u);
}

// ---- Addresses ------------------------------------------------------------------------------------

class HttpInvalidUrlTest : public HttpClientTest, public ::testing::WithParamInterface<std::string> {
 protected:
  // The peer's port appears in the addresses, so a connection attempt would be counted.
  std::string address() const {
    std::string url = GetParam();
    // The placeholder is four characters long and is replaced where it first occurs; addresses
    // without it are used as they stand.
    if (const auto at = url.find("PORT"); at != std::string::npos) url.replace(at, 4, std::to_string(peer.port()));
    return url;
  }
};

TEST_P(HttpInvalidUrlTest, IsRefusedBeforeAnyConnection) {
  const std::string url = address();

  const auto head = client.send(HttpRequest{.url = url}, {});

  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, HttpErrorKind::invalid_url);
  EXPECT_FALSE(head.error().timed_out);
  // The message quotes the address as it was given, even when it is empty.
  EXPECT_THAT(head.error().message, HasSubstr("\"" + url + "\""));
  const auto checked = check_http_url(url);
  ASSERT_FALSE(checked.has_value());
  // Checking an address beforehand and sending to it must give the same text.
  EXPECT_EQ(checked.error(), head.error().message);
  // Connections are counted, not requests, because a bare connection would already break the rule.
  EXPECT_EQ(peer.connection_count(), 0u);
}

// The cases cover missing schemes, foreign schemes, an empty host and a port above 65535. libcurl
// by itself would guess http for "example.com/x"; here a missing scheme is refused.
INSTANTIATE_TEST_SUITE_P(Http, HttpInvalidUrlTest,
                         ::testing::Values("", "/", "/PORT/x", "example.com/x", "127.0.0.1:PORT/x",
                                           "ftp://127.0.0.1:PORT/x", "file:///etc/hostname", "http://",
                                           "http://127.0.0.1:99999/"));

TEST_F(HttpClientTest, PathsAreSentEncodedAsABrowserWould) {
  peer.respond("/files/a%20b/%C3%BC.txt", {.body = "found"});
  // The backslash becomes "/", the space "%20", and the two UTF-8 bytes C3 BC become "%C3%BC".
  const auto response = fetch(client, get("/files\\a b/\xC3\xBC.txt"));
  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->body, "found");
  EXPECT_EQ(peer.requests().at(0).target, "/files/a%20b/%C3%BC.txt");
  // Escapes that are already there stay as they are; a "\\" in the query is not a separator.
  const auto kept = fetch(client, get("/x%41?q=a\\b c"));
  // Nothing is scripted for this path, so the answer is a 404. That is enough here, since only the
  // target the peer received matters.
  ASSERT_TRUE(kept.has_value()) << kept.error().message;
  // "%41" is neither decoded to "A" nor escaped again to "%2541", while the space in the query is
  // still encoded.
  EXPECT_EQ(peer.requests().at(1).target, "/x%41?q=a\\b%20c");
}

// The scheme may be in upper case, and a port, query, fragment or bracketed IPv6 host is no ground
// for refusal.
TEST(HttpCheckUrl, AcceptsAbsoluteHttpAndHttpsAddresses) {
  for (const char* url :
       {"http://127.0.0.1/x", "https://example.com", "HTTP://127.0.0.1:8475/a?b=c#d", "http://[::1]:80/"}) {
    EXPECT_TRUE(check_http_url(url).has_value()) << url;
  }
}

TEST(HttpCheckUrl, NamesTheRefusedScheme) {
  const auto checked = check_http_url("ftp://127.0.0.1/x");

  ASSERT_FALSE(checked.has_value());
  EXPECT_THAT(checked.error(), HasSubstr("ftp"));
  EXPECT_THAT(checked.error(), HasSubstr("http and https"));
}

// ---- Failures -------------------------------------------------------------------------------------

struct FailureCase {
  std::string name;
  friend void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }
  PeerResponse response;
  HttpErrorKind kind;
  // The libcurl code whose standard text must open the message; CURLE_OPERATION_TIMEDOUT also
  // means that timed_out must be set.
  CURLcode code;
  // The limits are set only in the cases that stall or answer late; a stalled transfer would have
  // nothing else to end it.
  std::optional<std::chrono::milliseconds> total_timeout = std::nullopt;
  std::optional<LowSpeedLimit> low_speed = std::nullopt;
};

class HttpFailureTest : public HttpClientTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HttpFailureTest, IsReportedWithItsKindAndLibcurlText) {
  const FailureCase& c = GetParam();
  peer.respond("/f", c.response);
  HttpRequest request = get("/f");
  request.total_timeout = c.total_timeout;
  request.low_speed = c.low_speed;

  Recording seen;
  const auto head = client.send(request, seen.handlers());

  ASSERT_FALSE(head.has_value()) << "status " << head->status;
  EXPECT_EQ(head.error().kind, c.kind);
  EXPECT_EQ(head.error().timed_out, c.code == CURLE_OPERATION_TIMEDOUT);
  // Only the beginning is fixed, libcurl's standard text and a colon; the details after it are
  // left open.
  EXPECT_THAT(head.error().message, StartsWith(std::string(curl_easy_strerror(c.code)) + ": "));
  // When the body fails, the head may well have been delivered, so this is checked only for
  // failures before the response.
  if (c.kind == HttpErrorKind::before_response) {
    EXPECT_EQ(seen.head_calls, 0);
  }
  // Part of a broken body may have reached the handler, but not more than the peer had to send.
  EXPECT_LE(seen.body.size(), c.response.body.size());
}

// The peer sends after_bytes of the 64 bytes and then falls silent with the connection open. The
// client has to end such a transfer itself, by a limit, a stop token or a handler's verdict.
PeerResponse stalled(std::size_t after_bytes, BodyFraming framing = BodyFraming::content_length) {
  PeerResponse response{.body = std::string(64, 'b'), .framing = framing};
  response.stall = PeerStall{.after_bytes = after_bytes};
  return response;
}

// The peer closes before the announced 100 bytes or the final chunk are out, so the client can
// tell that something is missing. With the until_close framing the same close would be the regular
// end of the body.
PeerResponse closed_after(std::size_t bytes, BodyFraming framing = BodyFraming::content_length) {
  PeerResponse response{.body = std::string(100, 'c'), .framing = framing};
  response.close_after_bytes = bytes;
  return response;
}

PeerResponse late_head() {
  PeerResponse response{.body = "late"};
  // Ten times the 300 ms limit of the case that uses it, so the time-out comes well before the
  // head.
  response.head_delay = 3s;
  return response;
}

// The two heads that are cut off differ in their code: "status_line_cut_off" ends within the
// status line, "head_cut_off" after a complete one. A close right after the head is a failure of
// the body, because the head was complete and its promised 100 bytes are missing.
INSTANTIATE_TEST_SUITE_P(
    Http, HttpFailureTest,
    ::testing::Values(
        FailureCase{
            "closed_before_head", {.close_before_head = true}, HttpErrorKind::before_response, CURLE_GOT_NOTHING},
        FailureCase{"malformed_head",
                    {.raw = "SPLAT 200 nonsense\r\n\r\n"},
                    HttpErrorKind::before_response,
                    CURLE_UNSUPPORTED_PROTOCOL},
        FailureCase{"head_cut_off",
                    {.raw = "HTTP/1.1 200 OK\r\nContent-Le"},
                    HttpErrorKind::before_response,
                    CURLE_WEIRD_SERVER_REPLY},
        FailureCase{"status_line_cut_off", {.raw = "HTTP/1.1 2"}, HttpErrorKind::before_response, CURLE_GOT_NOTHING},
        FailureCase{"head_late_for_total_limit", late_head(), HttpErrorKind::before_response, CURLE_OPERATION_TIMEDOUT,
                    300ms},
        FailureCase{"closed_mid_body", closed_after(40), HttpErrorKind::body, CURLE_PARTIAL_FILE},
        FailureCase{"closed_right_after_head", closed_after(0), HttpErrorKind::body, CURLE_PARTIAL_FILE},
        FailureCase{"closed_mid_chunked_body", closed_after(40, BodyFraming::chunked), HttpErrorKind::body,
                    CURLE_PARTIAL_FILE},
        FailureCase{"stalled_past_total_limit", stalled(10), HttpErrorKind::body, CURLE_OPERATION_TIMEDOUT, 300ms},
        FailureCase{"stalled_below_low_speed", stalled(10, BodyFraming::chunked), HttpErrorKind::body,
                    CURLE_OPERATION_TIMEDOUT, std::nullopt,
                    // libcurl averages the speed over the last seconds, so the limit sits well above
                    // the few bytes sent before the stall for it to bite after one second.
                    LowSpeedLimit{.bytes_per_second = 1000, .duration = 1s}}),
    [](const auto& instance) { return instance.param.name; });

TEST_F(HttpClientTest, RefusedConnectionFailsBeforeResponse) {
  // The fixture's own peer plays no part here: the address names a port that refuses connections.
  const auto head =
      client.send(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port()) + "/x"}, {});

  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, HttpErrorKind::before_response);
  // A refusal is an immediate answer, so it must not be taken for a time-out although both can
  // occur before a response.
  EXPECT_FALSE(head.error().timed_out);
  EXPECT_THAT(head.error().message, StartsWith(std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + ": "));
}

// ---- Handlers deciding ----------------------------------------------------------------------------

enum class Refuser { head, chunk };

struct RefusalCase {
  std::string name;
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
  // Names the handler that returns the error; the other one proceeds.
  Refuser refuser;
  PeerResponse response;
};

class HttpRefusalTest : public HttpClientTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HttpRefusalTest, HandlerTextComesBackExactly) {
  const RefusalCase& c = GetParam();
  peer.respond("/x", c.response);
  // The text must come back unchanged, without the libcurl text that opens the message of a failed
  // transfer.
  const std::string text = "digest mismatch: expected ab12, got cd34";
  std::size_t chunks = 0;
  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead&) -> HandlerVerdict {
    if (c.refuser == Refuser::head) return std::unexpected(text);
    return Flow::proceed;
  };
  handlers.on_chunk = [&](std::span<const std::byte>) -> HandlerVerdict {
    ++chunks;
    if (c.refuser == Refuser::chunk) return std::unexpected(text);
    return Flow::proceed;
  };

  const auto head = client.send(get("/x"), handlers);

  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, HttpErrorKind::aborted);
  EXPECT_EQ(head.error().message, text);
  EXPECT_FALSE(head.error().timed_out);
  // A refusal at the head keeps the whole body from on_chunk; one at the first chunk keeps the
  // later ones from it.
  EXPECT_EQ(chunks, c.refuser == Refuser::head ? 0u : 1u);
}

// Eight bytes arrive, then the peer stalls with 56 of the 64 outstanding. A verdict has to take
// effect at once, as no further byte will come to wake the client.
PeerResponse endless_body() {
  PeerResponse response = stalled(8);
  response.chunk_size = 8;
  return response;
}

// The empty body shows that a refusal at the head counts even when no chunk would follow. The
// stalled one shows that a refusal does not wait for the rest of the body.
INSTANTIATE_TEST_SUITE_P(Http, HttpRefusalTest,
                         ::testing::Values(RefusalCase{"head_with_body", Refuser::head, {.body = "abc"}},
                                           RefusalCase{"head_of_empty_body", Refuser::head, {.body = ""}},
                                           RefusalCase{"first_chunk_of_stalled_body", Refuser::chunk, endless_body()}),
                         [](const auto& instance) { return instance.param.name; });

TEST_F(HttpClientTest, FlowStopAtTheHeadAnswersTheHead) {
  peer.respond("/x", endless_body());
  bool chunk_seen = false;
  const HttpHandlers handlers{
      .on_head = [](const HttpResponseHead&) -> HandlerVerdict { return Flow::stop; },
      .on_chunk = [&](std::span<const std::byte>) -> HandlerVerdict {
        chunk_seen = true;
        return Flow::proceed;
      },
  };

  const auto head = client.send(get("/x"), handlers);

  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  // The announced length stays in the head although nothing of the body was taken.
  EXPECT_EQ(head->content_length, 64u);
  EXPECT_FALSE(chunk_seen);
}

TEST_F(HttpClientTest, FlowStopAtAChunkEndsAStalledBody) {
  peer.respond("/x", endless_body());
  std::string body;
  // An empty on_head is allowed and lets the transfer go on to the body.
  const HttpHandlers handlers{
      .on_head = {},
      .on_chunk = [&](std::span<const std::byte> chunk) -> HandlerVerdict {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return Flow::stop;
      },
  };

  const auto head = client.send(get("/x"), handlers);

  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  // The body holds what had arrived when the handler stopped, the one chunk of 8 bytes.
  EXPECT_EQ(body, std::string(8, 'b'));
}

TEST_F(HttpClientTest, HandlerExceptionReachesTheCaller) {
  peer.respond("/x", {.body = "abc"});
  const HttpHandlers handlers{
      .on_head = {},
      .on_chunk = [](std::span<const std::byte>) -> HandlerVerdict { throw std::runtime_error("disk on fire"); },
  };

  // The handler runs beneath libcurl, whose C code is not made for exceptions to pass through. The
  // caller must still get the one that was thrown, with its type.
  EXPECT_THROW((void)client.send(get("/x"), handlers), std::runtime_error);
}

// ---- Stop tokens ----------------------------------------------------------------------------------

TEST_F(HttpClientTest, StopTokenEndsAStalledTransfer) {
  // The request sets no time-out and the peer stays silent, so the stop token is the only way out.
  peer.respond("/x", stalled(10));
  std::stop_source stop;
  HttpRequest request = get("/x");
  request.stop = stop.get_token();
  // The jthread joins when it goes out of scope. It is declared after the stop source, so the
  // source outlives it.
  std::jthread stopper([&] {
    // Waiting for the peer to see the request makes the stop hit a running transfer, not one that
    // has yet to begin.
    peer.wait_for_requests(1);
    stop.request_stop();
  });

  const auto head = client.send(request, {});

  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, HttpErrorKind::stopped);
  EXPECT_FALSE(head.error().timed_out);
}

TEST_F(HttpClientTest, StoppedTokenSendsNothing) {
  peer.respond("/x", {.body = "abc"});
  std::stop_source stop;
  stop.request_stop();
  HttpRequest request = get("/x");
  request.stop = stop.get_token();

  const auto head = client.send(request, {});

  ASSERT_FALSE(head.has_value());
  EXPECT_EQ(head.error().kind, HttpErrorKind::stopped);
  // An already stopped token must be noticed before connecting, so not even a connection is left
  // at the peer.
  EXPECT_EQ(peer.connection_count(), 0u);
}

// ---- What is sent ---------------------------------------------------------------------------------

TEST_F(HttpClientTest, UserAgentIsSentOnlyWhenSet) {
  peer.respond("/x", {});
  HttpRequest branded = get("/x");
  branded.user_agent = "Orlek/1.1.2";

  ASSERT_TRUE(client.send(get("/x"), {}).has_value());
  ASSERT_TRUE(client.send(branded, {}).has_value());

  const auto requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Without a value the header is missing altogether, not sent empty; libcurl adds none of its
  // own.
  EXPECT_EQ(requests[0].header("User-Agent"), std::nullopt);
  EXPECT_EQ(requests[1].header("User-Agent"), "Orlek/1.1.2");
}

TEST_F(HttpClientTest, ExtraHeadersAreSent) {
  peer.respond("/x", {});
  HttpRequest request = get("/x");
  // The empty value is a special case in libcurl: a header line "X-Empty:" removes the header, and
  // it takes "X-Empty;" to send it without a value.
  request.headers = {{"X-Token", "abc"}, {"X-Empty", ""}};

  ASSERT_TRUE(client.send(request, {}).has_value());

  const auto sent = peer.requests().at(0);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.header("X-Token"), "abc");
  EXPECT_EQ(sent.header("X-Empty"), "");
}

struct RangeCase {
  std::string name;
  friend void PrintTo(const RangeCase& c, std::ostream* out) { *out << c.name; }
  // When false, the peer ignores the Range header and answers 200 with the whole file.
  bool peer_serves_ranges;
  std::string range;
  int status;
  std::string body;
  std::optional<std::string> content_range;
};

class HttpRangeTest : public HttpClientTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(HttpRangeTest, AnswersWhatThePeerSupports) {
  const RangeCase& c = GetParam();
  PeerResponse file = PeerResponse::file("0123456789");
  file.ranges = c.peer_serves_ranges;
  peer.respond("/file.bin", file);
  HttpRequest request = get("/file.bin");
  request.headers = {{"Range", c.range}};

  const auto response = fetch(client, request);

  ASSERT_TRUE(response.has_value()) << response.error().message;
  EXPECT_EQ(response->head.status, c.status);
  EXPECT_EQ(response->body, c.body);
  // The length is that of the part sent, not of the file: 4 for "bytes=2-5".
  EXPECT_EQ(response->head.content_length, c.body.size());
  EXPECT_EQ(response->head.header("content-range"), c.content_range);
  EXPECT_EQ(peer.requests().at(0).header("Range"), c.range);
}

// Positions count from 0 and both ends belong to the range, so "bytes=2-5" is the four bytes
// "2345". The last position of ten bytes is 9: "bytes=8-20" is cut to 8-9, and "bytes=10-" cannot
// be met. The 416 is still an answer, not a failed transfer.
INSTANTIATE_TEST_SUITE_P(
    Http, HttpRangeTest,
    ::testing::Values(RangeCase{"closed_range", true, "bytes=2-5", 206, "2345", "bytes 2-5/10"},
                      RangeCase{"open_range", true, "bytes=7-", 206, "789", "bytes 7-9/10"},
                      RangeCase{"suffix_range", true, "bytes=-3", 206, "789", "bytes 7-9/10"},
                      RangeCase{"range_past_the_end_is_cut", true, "bytes=8-20", 206, "89", "bytes 8-9/10"},
                      RangeCase{"unsatisfiable", true, "bytes=10-", 416, "", "bytes */10"},
                      RangeCase{"no_range_support", false, "bytes=2-5", 200, "0123456789", std::nullopt}),
    [](const auto& instance) { return instance.param.name; });

struct HeadCase {
  std::string name;
  friend void PrintTo(const HeadCase& c, std::ostream* out) { *out << c.name; }
  // When true, the peer leaves Content-Length out of its answer to HEAD.
  bool without_length;
  std::optional<std::uint64_t> content_length;
};

class HttpHeadTest : public HttpClientTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(HttpHeadTest, AnswersTheHeadWithoutABody) {
  const HeadCase& c = GetParam();
  PeerResponse file = PeerResponse::file(std::string(1234, 'h'));
  file.head_without_length = c.without_length;
  peer.respond("/file.bin", file);
  HttpRequest request = get("/file.bin");
  // A client that handled this like a GET would wait for the 1234 announced bytes, which do not
  // follow a HEAD.
  request.method = HttpMethod::head;

  Recording seen;
  const auto head = client.send(request, seen.handlers());

  ASSERT_TRUE(head.has_value()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->content_length, c.content_length);
  EXPECT_EQ(head->header("accept-ranges"), "bytes");
  EXPECT_EQ(seen.head_calls, 1);
  // The head handler runs as for a GET, but on_chunk is not called, not even with an empty chunk.
  EXPECT_EQ(seen.chunks, 0u);
  EXPECT_EQ(peer.requests().at(0).method, "HEAD");
}

INSTANTIATE_TEST_SUITE_P(Http, HttpHeadTest,
                         ::testing::Values(HeadCase{"with_length", false, 1234},
                                           HeadCase{"without_length", true, std::nullopt}),
                         [](const auto& instance) { return instance.param.name; });

// Tiny chunks make the client join many pieces: 5000 bytes make 1667 chunks, the last one of 2
// bytes.
PeerResponse small_chunks(std::string body) {
  PeerResponse response{.body = std::move(body), .framing = BodyFraming::chunked};
  response.chunk_size = 3;
  return response;
}

// ---- Pool and threads -----------------------------------------------------------------------------

TEST_F(HttpClientTest, CopiesShareOneConnectionPool) {
  peer.respond("/x", {.body = "pooled"});
  const HttpClient copy = client;

  // The list holds pointers so that the loop uses these very objects; a list of clients would make
  // further copies.
  for (const HttpClient* user : std::initializer_list<const HttpClient*>{&client, &copy, &client}) {
    const auto response = fetch(*user, get("/x"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
  }

  EXPECT_EQ(peer.request_count(), 3u);
  // One connection for three requests: each transfer took over the one its predecessor had handed
  // back, whichever object it ran through.
  EXPECT_EQ(peer.connection_count(), 1u);
}

TEST_F(HttpClientTest, TheSharedClientServesEveryCallerFromOnePool) {
  peer.respond("/x", {.body = "pooled"});
  for (int caller = 0; caller < 3; ++caller) {
    // Asked for anew in each round, as separate callers would; a client built per call would leave
    // three connections at the peer.
    const auto shared = HttpClient::shared();
    ASSERT_TRUE(shared.has_value()) << shared.error();
    const auto response = fetch(*shared, get("/x"));
    ASSERT_TRUE(response.has_value()) << response.error().message;
  }
  EXPECT_EQ(peer.request_count(), 3u);
  EXPECT_EQ(peer.connection_count(), 1u);
}

TEST_F(HttpClientTest, TransfersRunningAtOnceKeepTheirConnectionsInThePool) {
  // Each answer takes a while, so the three transfers of a round all run at once whenever one of them
  // hands its connection back.
  peer.respond("/slow", {.body = "pooled", .head_delay = std::chrono::milliseconds(20)});
  constexpr int threads = 3;
  constexpr int rounds = 10;
  {
    // The jthreads join when the vector is destroyed at the end of this block, so the counts below
    // are read after the last transfer.
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int round = 0; round < rounds; ++round) EXPECT_TRUE(fetch(client, get("/slow")).has_value());
      });
    }
  }
  EXPECT_EQ(peer.request_count(), static_cast<std::size_t>(threads * rounds));
  // The ones in use do not count against the idle bound: a bound that counted them closed most of
  // them (25 of the 30 transfers connected anew when it did).
  EXPECT_LE(peer.connection_count(), static_cast<std::size_t>(2 * threads));
}

TEST_F(HttpClientTest, ThreeTransfersThatPauseTogetherKeepTheirThreeConnections) {
  // A download's three workers all stand between transfers at one moment, each committing its file:
  // their three connections are idle together and all stay in the pool for the next round.
  peer.respond("/file", {.body = "contents"});
  constexpr int threads = 3;
  constexpr int rounds = 10;
  // Holds each worker after its transfer until all three have arrived, so that the connections are
  // idle together before one is taken again.
  std::barrier all_idle(threads);
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int round = 0; round < rounds; ++round) {
          // An ASSERT would leave the worker's function on a failure, and the other two would then
          // wait at the barrier for ever.
          EXPECT_TRUE(fetch(client, get("/file")).has_value());
          all_idle.arrive_and_wait();
        }
      });
    }
  }
  EXPECT_EQ(peer.request_count(), static_cast<std::size_t>(threads * rounds));
  // A pool that kept fewer than three idle connections would have to open new ones in the
  // following rounds.
  EXPECT_EQ(peer.connection_count(), static_cast<std::size_t>(threads));
}

TEST_F(HttpClientTest, WorkersOnTheirThreadsPoolsEachKeepOneConnectionUntilTheirThreadEnds) {
  peer.respond("/file", {.body = "contents"});
  HttpRequest request = get("/file");
  // The connection is then kept for the calling thread, not in the pool that the client's other
  // requests share.
  request.pool = ConnectionPool::this_thread;
  constexpr int threads = 3;
  constexpr int rounds = 5;
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int round = 0; round < rounds; ++round) EXPECT_TRUE(fetch(client, request).has_value());
      });
    }
  }
  // Fifteen requests over three connections: each worker reused its own and took none from the
  // others.
  EXPECT_EQ(peer.connection_count(), static_cast<std::size_t>(threads));

  // The workers' connections went with their threads, and the shared pool never held one.
  std::jthread([&] { EXPECT_TRUE(fetch(client, request).has_value()); }).join();
  EXPECT_TRUE(fetch(client, get("/file")).has_value());
  EXPECT_EQ(peer.request_count(), static_cast<std::size_t>(threads * rounds + 2));
  // Three from the workers, one from the thread that ran after them and one for the shared pool: 5
  // connections for 17 requests.
  EXPECT_EQ(peer.connection_count(), static_cast<std::size_t>(threads + 2));
}

TEST_F(HttpClientTest, ConcurrentSendsFromManyThreads) {
  peer.respond("/plain", {.body = std::string(20'000, 'p')});
  peer.respond("/chunked", small_chunks(std::string(5'000, 'c')));
  constexpr int threads = 8;
  constexpr int rounds = 10;
  // Atomic because eight workers raise it at once; a plain int would be a data race.
  std::atomic<int> good{0};
  {
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
      // t is captured by value because the loop goes on changing it while the workers run. Each
      // worker also gets its own copy of the client.
      workers.emplace_back([&, t, copy = client] {
        for (int round = 0; round < rounds; ++round) {
          // Each worker alternates between the two paths and neighbours start on different ones,
          // so both framings are under way side by side.
          const bool plain = (t + round) % 2 == 0;
          const auto response = fetch(copy, get(plain ? "/plain" : "/chunked"));
          // The two bodies differ in letter and length, so bytes mixed up between transfers would
          // leave the count below 80.
          if (response && response->body == (plain ? std::string(20'000, 'p') : std::string(5'000, 'c'))) ++good;
        }
      });
    }
  }
  EXPECT_EQ(good.load(), threads * rounds);
  EXPECT_EQ(peer.request_count(), static_cast<std::size_t>(threads * rounds));
}

// ---- The peer's scripts that retry tests rely on --------------------------------------------------

TEST_F(HttpClientTest, PeerAnswersASequenceThenRepeatsTheLast) {
  peer.respond_sequence("/flaky", {{.status = 503}, {.status = 503}, {.body = "fine"}});
  // This script is for HEAD alone; GET requests to the same path still walk through the sequence.
  peer.respond("HEAD", "/flaky", {.status = 405});

  std::vector<int> statuses;
  // value() throws when the transfer failed, which googletest reports as a failure of this test.
  for (int i = 0; i < 4; ++i) statuses.push_back(client.send(get("/flaky"), {}).value().status);
  HttpRequest head = get("/flaky");
  head.method = HttpMethod::head;

  EXPECT_THAT(statuses, ::testing::ElementsAre(503, 503, 200, 200));
  EXPECT_EQ(client.send(head, {}).value().status, 405);
  EXPECT_EQ(client.send(get("/unknown"), {}).value().status, 404);
}

// ---- Reason phrases -------------------------------------------------------------------------------

struct ReasonCase {
  int status;
  // Stays nullopt for a code without a phrase; the status line then reads, for example, "103
  // <unknown status code>".
  std::optional<std::string_view> reason;
};

class HttpReasonTest : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(HttpReasonTest, SpellsTheStandardPhrase) {
  const ReasonCase& c = GetParam();
  EXPECT_EQ(canonical_reason(c.status), c.reason);
  EXPECT_EQ(status_line_text(c.status),
            std::to_string(c.status) + " " + std::string(c.reason.value_or("<unknown status code>")));
}

// The codes without a phrase include 103, right after the named 102, and 306, between the named
// 305 and 307. The exact spelling matters as well: 203 is written without a hyphen.
INSTANTIATE_TEST_SUITE_P(
    Http, HttpReasonTest,
    ::testing::Values(ReasonCase{100, "Continue"}, ReasonCase{101, "Switching Protocols"},
                      ReasonCase{102, "Processing"}, ReasonCase{200, "OK"},
                      ReasonCase{203, "Non Authoritative Information"}, ReasonCase{206, "Partial Content"},
                      ReasonCase{207, "Multi-Status"}, ReasonCase{208, "Already Reported"}, ReasonCase{226, "IM Used"},
                      ReasonCase{302, "Found"}, ReasonCase{305, "Use Proxy"}, ReasonCase{308, "Permanent Redirect"},
                      ReasonCase{404, "Not Found"}, ReasonCase{408, "Request Timeout"},
                      ReasonCase{413, "Payload Too Large"}, ReasonCase{414, "URI Too Long"},
                      ReasonCase{416, "Range Not Satisfiable"}, ReasonCase{418, "I'm a teapot"},
                      ReasonCase{421, "Misdirected Request"}, ReasonCase{422, "Unprocessable Entity"},
                      ReasonCase{429, "Too Many Requests"}, ReasonCase{431, "Request Header Fields Too Large"},
                      ReasonCase{451, "Unavailable For Legal Reasons"}, ReasonCase{500, "Internal Server Error"},
                      ReasonCase{503, "Service Unavailable"}, ReasonCase{505, "HTTP Version Not Supported"},
                      ReasonCase{508, "Loop Detected"}, ReasonCase{511, "Network Authentication Required"},
                      ReasonCase{0, std::nullopt}, ReasonCase{103, std::nullopt}, ReasonCase{306, std::nullopt},
                      ReasonCase{425, std::nullopt}, ReasonCase{599, std::nullopt}, ReasonCase{-1, std::nullopt}));

TEST(HttpReasonTable, CoversExactlyTheRegisteredCodes) {
  std::set<int> expected{100, 101, 102, 226, 300, 301, 302, 303, 304, 305, 307, 308,
                         421, 422, 423, 424, 426, 428, 429, 431, 451, 510, 511};
  // These three runs have no gaps; 509 stays unnamed, as the last run ends at 508 and the list
  // above goes on with 510.
  for (int code = 200; code <= 208; ++code) expected.insert(code);
  for (int code = 400; code <= 418; ++code) expected.insert(code);
  for (int code = 500; code <= 508; ++code) expected.insert(code);

  std::set<int> named;
  // Trying each code from 0 to 999 also finds phrases that should not be there, which single
  // examples could miss.
  for (int code = 0; code < 1000; ++code) {
    if (canonical_reason(code)) named.insert(code);
  }
  EXPECT_EQ(named, expected);
}

}  // namespace
}  // namespace orlek::core
