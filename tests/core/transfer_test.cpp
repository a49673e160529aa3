/*
 * Drives `download` against a local HTTP peer and pins what a transfer returns and what stays in
 * its sink. A test gives the peer a canned response for a path, builds a sink and a list of
 * checks, then compares the failure's kind before reading the fields of that kind. Checks may veto
 * at the head, during the body or at its end, and a staged file replaces its target once all of
 * them have agreed. The last tests leave HTTP aside and drive `run_transfer_job`, whose items and
 * caller share one `JobProgress`.
 */
#include "core/transfer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/transfer_job.hpp"
#include "files/staged_file_sink.hpp"
#include "support/http_peer.hpp"
#include "support/temp_folder.hpp"

namespace orlek::core {
namespace {

using namespace std::chrono_literals;
using files::read_behind_threshold;
using files::StagedFileSink;
namespace fs = std::filesystem;
using test::BodyFraming;
using test::HttpPeer;
using test::PeerResponse;

HttpClient make_client() {
  auto client = HttpClient::create();
  EXPECT_TRUE(client.has_value()) << client.error();
  return std::move(*client);
}

// The kind of a failure, for tables and messages.
std::string kind_of(const TransferFailure& failure) {
  // There is no catch-all lambda, so a new kind of failure without a name here does not compile
  // instead of slipping through under a wrong one.
  return std::visit(Overloaded{
                        [](const StatusRefused&) { return std::string("status"); },
                        [](const TransportFailed&) { return std::string("transport"); },
                        [](const BodyOverrun&) { return std::string("overrun"); },
                        [](const DigestMismatch&) { return std::string("digest"); },
                        [](const SizeMismatch&) { return std::string("size"); },
                        [](const SinkFailed&) { return std::string("sink"); },
                        [](const TransferStopped&) { return std::string("stopped"); },
                    },
                    failure);
}

// Names in a folder, hidden staging files included.
std::vector<std::string> entries_of(const fs::path& folder) {
  // Iteration order is unspecified; sorting makes the result comparable with a literal list.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A chunked response carries no Content-Length, so a limit can be noticed only by counting:
// "1234567890" is sent as 3 + 3 + 3 + 1 bytes.
PeerResponse small_chunks(std::string body) {
  PeerResponse response{.body = std::move(body), .framing = BodyFraming::chunked};
  response.chunk_size = 3;
  return response;
}

// Each test gets its own peer, client and folder, so neither canned responses nor files carry
// over. The peer is declared first and therefore destroyed last, after the client that talks to
// it.
class TransferTest : public ::testing::Test {
 protected:
  // Sets the URL and leaves the other fields at their defaults; tests that need a method or a stop
  // token change the returned copy.
  HttpRequest get(std::string_view path) const { return HttpRequest{.url = peer.url(path)}; }

  HttpPeer peer;
  HttpClient client = make_client();
  test::TempFolder folder;
};

// ---- The memory sink's cap ----------------------------------------------------------------------------

struct CapCase {
  // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
  // digits and underscores.
  std::string name;
  // Found by GoogleTest through argument lookup; without it a failing case would be printed as raw
  // bytes.
  friend void PrintTo(const CapCase& c, std::ostream* out) { *out << c.name; }
  PeerResponse response;
  // In bytes and inclusive: a body of exactly this length still fits.
  std::size_t cap;
  bool fits;
};

// `TransferTest` already derives from `::testing::Test`, so the parameter comes in through the
// interface class; `TestWithParam` would add a second `Test` base.
class MemorySinkCapTest : public TransferTest, public ::testing::WithParamInterface<CapCase> {};

TEST_P(MemorySinkCapTest, KeepsBodiesUpToTheCapAndStopsPastIt) {
  const CapCase& c = GetParam();
  peer.respond("/doc", c.response);

  MemorySink body(c.cap);
  // No checks are passed, so a refusal can come only from the sink's own cap.
  const auto received = download(client, get("/doc"), body);

  if (c.fits) {
    ASSERT_TRUE(received.has_value()) << describe(received.error());
    EXPECT_EQ(body.body(), c.response.body);
  } else {
    ASSERT_FALSE(received.has_value());
    ASSERT_EQ(kind_of(received.error()), "overrun");
    EXPECT_EQ(std::get<BodyOverrun>(received.error()).limit, c.cap);
    EXPECT_EQ(describe(received.error()), "response body exceeds " + std::to_string(c.cap) + " bytes");
    // In the chunked case up to nine bytes can already be stored when the eleventh breaks the cap
    // of 10, so the sink has to drop what it took.
    EXPECT_EQ(body.body(), "") << "a failed transfer leaves nothing in memory";
  }
}

// Both framings are needed because they fail at different moments: 6 announced bytes against a cap
// of 5 are refused at the head, while 11 chunked bytes against 10 show only during the body. A cap
// of zero is a real limit, not "no limit": the empty body passes and a single byte does not.
INSTANTIATE_TEST_SUITE_P(Transfer, MemorySinkCapTest,
                         ::testing::Values(CapCase{"exactly_the_cap", {.body = "12345"}, 5, true},
                                           CapCase{"announced_over_the_cap", {.body = "123456"}, 5, false},
                                           CapCase{"chunked_exactly_the_cap", small_chunks("1234567890"), 10, true},
                                           CapCase{"chunked_over_the_cap", small_chunks("12345678901"), 10, false},
                                           CapCase{"empty_with_zero_cap", {.body = ""}, 0, true},
                                           CapCase{"one_byte_over_zero_cap", {.body = "x"}, 0, false}),
                         [](const auto& instance) { return instance.param.name; });

TEST_F(TransferTest, AMemorySinkForAHeadIgnoresTheAnnouncedLength) {
  peer.respond("/big", {.body = std::string(5000, 'x')});
  HttpRequest request = get("/big");
  request.method = HttpMethod::head;

  // The cap is far below the announced 5000. A HEAD response has no body, so the announcement must
  // be reported in the head without being held against the sink.
  MemorySink body(10);
  const auto head = download(client, request, body);

  ASSERT_TRUE(head.has_value()) << describe(head.error());
  EXPECT_EQ(head->content_length, 5000u);
  EXPECT_EQ(body.body(), "");
}

TEST_F(TransferTest, AnOverrunAnnouncedAtTheHeadReadsNoneOfTheBody) {
  peer.respond("/big", {.body = std::string(100, 'x')});
  std::size_t chunks_seen = 0;
  MemorySink body(10);
  const auto received = download(client, get("/big"), body, {}, {.on_chunk = [&](std::size_t) { ++chunks_seen; }});
  ASSERT_FALSE(received.has_value());
  ASSERT_EQ(kind_of(received.error()), "overrun");
  // This is the announced length, not a count of bytes read; the untouched chunk counter below
  // shows that reading never began.
  EXPECT_EQ(std::get<BodyOverrun>(received.error()).received, 100u);
  EXPECT_EQ(chunks_seen, 0u);
}

// ---- Each check's veto ----------------------------------------------------------------------------------

TEST_F(TransferTest, ARefusedStatusKeepsOnlyAsMuchOfItsBodyAsAsked) {
  peer.respond("/missing", {.status = 404, .body = "not here at all"});
  // Nothing, a part, and more than there is: the body has 15 characters, so keeping 3 gives "not"
  // and keeping 100 gives all of it, as `substr` stops at the end of the string.
  for (const std::size_t keep : {std::size_t{0}, std::size_t{3}, std::size_t{100}}) {
    auto status = StatusCheck::keeping_body(keep);
    MemorySink body(1024);
    const auto received = download(client, get("/missing"), body, {&status});
    ASSERT_FALSE(received.has_value()) << keep;
    ASSERT_EQ(kind_of(received.error()), "status");
    const auto& refused = std::get<StatusRefused>(received.error());
    EXPECT_EQ(refused.status, 404);
    EXPECT_EQ(refused.body_start, std::string("not here at all").substr(0, keep));
    // Asking for no body at all does not count as failing to read it.
    EXPECT_FALSE(refused.body_unreadable);
    EXPECT_EQ(describe(received.error()), "404 Not Found");
    EXPECT_EQ(body.body(), "") << "a refused body never reaches the sink";
  }
}

TEST_F(TransferTest, ARefusedBodyThatBreaksOffBeforeAnyOfItIsUnreadable) {
  // The head promises 1000 bytes and the connection closes before the first. The failure must
  // still be the refused status, with the lost body as a flag on it, and not a transport failure.
  peer.respond("/broken", {.status = 500, .body = std::string(1000, 'e'), .close_after_bytes = 0});
  auto status = StatusCheck::keeping_body(200);
  MemorySink body(1024);
  const auto received = download(client, get("/broken"), body, {&status});
  ASSERT_FALSE(received.has_value());
  ASSERT_EQ(kind_of(received.error()), "status");
  EXPECT_EQ(std::get<StatusRefused>(received.error()).status, 500);
  EXPECT_TRUE(std::get<StatusRefused>(received.error()).body_unreadable);
}

TEST_F(TransferTest, EachCheckVetoesWithItsTypedFailure) {
  const std::string content = "0123456789";
  const std::string digest = sha256_hex(content);
  peer.respond("/file", {.body = content});
  peer.respond("/chunked", small_chunks(content));

  struct Case {
    std::string name;
    std::string path;
    // The checks have different types, so the table stores each one behind a type-erased function
    // that runs a whole transfer.
    std::function<std::optional<TransferFailure>(const HttpClient&, const HttpRequest&)> run;
    std::string kind;
  };
  // Turns a factory for a check into a table entry. The factory is captured by value because the
  // argument is gone by the time `run` is called, and it builds a fresh check per run, since a
  // check gathers the state of one transfer.
  const auto with = [](auto make_check) {
    return [make_check](const HttpClient& c, const HttpRequest& request) -> std::optional<TransferFailure> {
      auto check = make_check();
      // With room for 1024 bytes against a body of 10, the sink cannot be the one that refuses.
      MemorySink body(1024);
      auto received = download(c, request, body, {&check});
      if (received) return std::nullopt;
      return received.error();
    };
  };
  // Each limit misses the 10-byte body by one: a cap of 9, an expected size of 11. The chunked
  // path makes the cap count, the plain one lets it refuse the announced length. In the last row
  // the digest is the right one, but it is computed in upper case and compared exactly with the
  // lower-case text, so letter case alone fails it.
  const Case cases[] = {
      {"size_cap", "/chunked", with([] { return SizeCap(9); }), "overrun"},
      {"size_cap_refusing_the_announced_length", "/file", with([] { return SizeCap(9, SizeCap::Announced::refused); }),
       "overrun"},
      {"expected_size", "/file", with([] { return ExpectedSize(11); }), "size"},
      {"digest", "/file", with([] { return Sha256Check(std::string(64, 'a')); }), "digest"},
      {"digest_compared_exactly", "/file",
       with([&] { return Sha256Check(digest, Sha256Check::Letters::upper, Sha256Check::Compare::exact); }), "digest"},
  };
  for (const Case& c : cases) {
    const auto failure = c.run(client, get(c.path));
    ASSERT_TRUE(failure.has_value()) << c.name;
    EXPECT_EQ(kind_of(*failure), c.kind) << c.name;
  }

  // What each failure carries.
  SizeCap cap(9);
  MemorySink capped(1024);
  auto overrun = download(client, get("/chunked"), capped, {&cap});
  ASSERT_FALSE(overrun.has_value());
  // The count includes the chunk that crosses the limit: 3 + 3 + 3 is still within 9, the last
  // byte is not.
  EXPECT_GT(std::get<BodyOverrun>(overrun.error()).received, 9u);
  EXPECT_EQ(std::get<BodyOverrun>(overrun.error()).limit, 9u);

  ExpectedSize size(11);
  MemorySink sized(1024);
  auto wrong_size = download(client, get("/file"), sized, {&size});
  ASSERT_FALSE(wrong_size.has_value());
  EXPECT_EQ(std::get<SizeMismatch>(wrong_size.error()).received, 10u);
  EXPECT_EQ(std::get<SizeMismatch>(wrong_size.error()).expected, 11u);

  Sha256Check wrong_digest(std::string(64, 'A'));
  MemorySink hashed(1024);
  auto mismatch = download(client, get("/file"), hashed, {&wrong_digest});
  ASSERT_FALSE(mismatch.has_value());
  // The expected digest comes back as the caller spelled it, in upper case, although the
  // comparison ignores case; the actual one is in lower case.
  EXPECT_EQ(std::get<DigestMismatch>(mismatch.error()).expected, std::string(64, 'A'));
  EXPECT_EQ(std::get<DigestMismatch>(mismatch.error()).actual, digest);
}

TEST_F(TransferTest, AnAnnouncedLengthLowersTheCapButNeverRaisesIt) {
  const std::string content = "0123456789";
  peer.respond("/file", {.body = content});
  // A terabyte announced, then more than the cap and an end that comes too early for the announcement.
  peer.respond("/huge", {.headers = {{"Content-Length", "1099511627776"}},
                         .body = std::string(200'000, 'h'),
                         .close_after_bytes = 200'000});

  // The announced 2^40 bytes lie above the cap, so the limit must stay at 65,536. The 200,000
  // bytes sent are well past it, so the overrun is met before the early close could turn this into
  // a transport failure.
  SizeCap cap(64 * 1024, SizeCap::Announced::lowers_limit);
  StagedFileSink huge(folder / "huge.bin");  // a sink without a capacity of its own
  auto refused = download(client, get("/huge"), huge, {&cap});
  ASSERT_FALSE(refused.has_value());
  ASSERT_EQ(kind_of(refused.error()), "overrun") << describe(refused.error());
  EXPECT_EQ(std::get<BodyOverrun>(refused.error()).limit, 64u * 1024);
  EXPECT_FALSE(fs::exists(folder / "huge.bin"));

  // Here the announcement of 10 is below the cap. Even when it becomes the limit, a body of
  // exactly that length has to pass.
  SizeCap roomy(1 << 20, SizeCap::Announced::lowers_limit);
  MemorySink small(1 << 20);
  ASSERT_TRUE(download(client, get("/file"), small, {&roomy}).has_value());
  EXPECT_EQ(small.body(), content);
}

TEST_F(TransferTest, ChecksThatPassLetTheBodyThrough) {
  const std::string content = "0123456789";
  peer.respond("/file", {.body = content});
  StatusCheck status;
  // Announced length and cap are both 10, which is still allowed.
  SizeCap cap(10, SizeCap::Announced::refused);
  ExpectedSize size(10);
  Sha256Check digest(to_upper_ascii(sha256_hex(content)));  // letter case is ignored
  // Without an expected digest this check has nothing to compare; it passes and merely computes
  // the digest, in upper-case letters.
  Sha256Check upper(std::nullopt, Sha256Check::Letters::upper);
  MemorySink body(1024);
  // The checks are passed by address and read after the transfer, so they must outlive the call.
  const auto received = download(client, get("/file"), body, {&status, &cap, &size, &digest, &upper});
  ASSERT_TRUE(received.has_value()) << describe(received.error());
  EXPECT_EQ(body.body(), content);
  EXPECT_EQ(size.received(), 10u);
  EXPECT_EQ(digest.digest(), sha256_hex(content));
  EXPECT_EQ(upper.digest(), to_upper_ascii(sha256_hex(content)));
}

TEST_F(TransferTest, ALargeBodyIsHashedTheSameWayFromTheWrittenFilesBuffers) {
  // Past the threshold the digest is taken on a thread of its own, from the file writer's buffers.
  std::string content(read_behind_threshold + 300'001, '\0');
  // A varying pattern makes a skipped, repeated or swapped buffer change the digest; a constant
  // fill could hide a swap.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) >> 5);
  // Chunks of 100,003 bytes keep falling out of step with power-of-two buffers, so buffers get
  // filled across chunk borders.
  peer.respond("/large", {.body = content, .chunk_size = 100'003});
  peer.respond("/cut", {.body = content, .close_after_bytes = content.size() / 2});
  const std::string expected = sha256_hex(content);

  Sha256Check right(to_upper_ascii(expected));
  StagedFileSink kept(folder / "large.bin");
  ASSERT_TRUE(download(client, get("/large"), kept, {&right}).has_value());
  EXPECT_EQ(right.digest(), expected);
  // `EXPECT_TRUE` on the comparison keeps a failure from printing both large strings.
  EXPECT_TRUE(test::read_file(folder / "large.bin") == content);

  Sha256Check wrong(std::string(64, '0'));
  StagedFileSink refused(folder / "refused.bin");
  const auto mismatch = download(client, get("/large"), refused, {&wrong});
  ASSERT_FALSE(mismatch.has_value());
  ASSERT_EQ(kind_of(mismatch.error()), "digest");
  // The full digest shows that the whole body was hashed before the verdict, not just the part
  // read when the download ended.
  EXPECT_EQ(std::get<DigestMismatch>(mismatch.error()).actual, expected);

  // A transfer that breaks off stops the reading thread with the staged file.
  Sha256Check broken(expected);
  StagedFileSink cut(folder / "cut.bin");
  const auto interrupted = download(client, get("/cut"), cut, {&broken});
  ASSERT_FALSE(interrupted.has_value());
  ASSERT_EQ(kind_of(interrupted.error()), "transport");
  // Neither `refused.bin` nor `cut.bin` nor a staging file of theirs may remain beside the one
  // good file.
  EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"large.bin"});
}

TEST_F(TransferTest, TransportFailuresTellWhetherAResponseArrived) {
  MemorySink nothing(1024);
  // The connection itself fails here, so there is no response head and the chunk count has to be
  // zero.
  HttpRequest refused{.url = "http://127.0.0.1:" + std::to_string(HttpPeer::refused_port()) + "/x"};
  const auto before = download(client, refused, nothing);
  ASSERT_FALSE(before.has_value());
  ASSERT_EQ(kind_of(before.error()), "transport");
  EXPECT_TRUE(std::get<TransportFailed>(before.error()).before_response());
  EXPECT_TRUE(failed_before_response(before.error()));
  EXPECT_EQ(std::get<TransportFailed>(before.error()).chunks_received, 0u);

  // The head promises 50,000 bytes and 20,000 arrive, so the close counts as an error in the body.
  // The sink has room for 100,000 and cannot overrun first.
  peer.respond("/cut", {.body = std::string(50'000, 'c'), .close_after_bytes = 20'000, .chunk_size = 10'000});
  MemorySink partial(100'000);
  const auto during = download(client, get("/cut"), partial);
  ASSERT_FALSE(during.has_value());
  ASSERT_EQ(kind_of(during.error()), "transport");
  const auto& broken_off = std::get<TransportFailed>(during.error());
  EXPECT_EQ(broken_off.error.kind, HttpErrorKind::body);
  EXPECT_FALSE(broken_off.before_response());
  EXPECT_FALSE(failed_before_response(during.error()));
  // No exact count: the client's reads need not match the 10,000-byte pieces the peer sends.
  EXPECT_GT(broken_off.chunks_received, 0u);
  EXPECT_EQ(describe(during.error()), broken_off.error.message);

  std::stop_source stop;
  // The stop is requested before the transfer starts, and it must be reported as a stop, not as
  // the transport failure this path otherwise gives.
  stop.request_stop();
  HttpRequest stopped = get("/cut");
  stopped.stop = stop.get_token();
  const auto ended = download(client, stopped, partial);
  ASSERT_FALSE(ended.has_value());
  ASSERT_EQ(kind_of(ended.error()), "stopped");
}

// ---- The staged file sink -------------------------------------------------------------------------------

TEST_F(TransferTest, AStagedFileReplacesItsTargetOnlyWhenEveryCheckPassed) {
  const std::string content(200'000, 'n');
  peer.respond("/good", {.body = content});
  peer.respond("/missing", {.status = 404, .body = "no"});
  peer.respond("/long", {.body = content + "x"});
  peer.respond("/cut", {.body = content, .close_after_bytes = 50'000});
  peer.respond("/other", {.body = std::string(200'000, 'o')});
  const fs::path target = folder / "game.bin";

  struct Case {
    std::string path;
    std::string kind;
  };
  // Each path trips a different check. `/long` is one byte over the cap and would also have the
  // wrong size, but the cap is met first; `/other` has the right length, so only its digest is
  // wrong; `/cut` ends after 50,000 of 200,000 bytes.
  for (const Case& c : {Case{"/missing", "status"}, Case{"/long", "overrun"}, Case{"/cut", "transport"},
                        Case{"/other", "digest"}, Case{"/good", "size"}}) {
    // Written anew in each round, so a target damaged by one case cannot affect the next.
    test::write_file(target, "the old content");
    StatusCheck status;
    SizeCap cap(content.size());
    Sha256Check digest(sha256_hex(content));
    // The content of `/good` passes the cap and the digest, so the size is made one too large.
    // This shows that a veto at the very end, with the whole body staged, still protects the
    // target.
    ExpectedSize size(c.path == "/good" ? content.size() + 1 : content.size());
    StagedFileSink file(target);
    const auto received = download(client, get(c.path), file, {&status, &cap, &digest, &size});
    ASSERT_FALSE(received.has_value()) << c.path;
    EXPECT_EQ(kind_of(received.error()), c.kind) << c.path;
    EXPECT_EQ(test::read_file(target), "the old content") << c.path;
    EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"game.bin"}) << c.path << ": no staging file stays";
  }

  // Same target, now with nothing to object: the old content is replaced and the staging name is
  // gone.
  StatusCheck status;
  Sha256Check digest(sha256_hex(content));
  StagedFileSink file(target);
  const auto received = download(client, get("/good"), file, {&status, &digest});
  ASSERT_TRUE(received.has_value()) << describe(received.error());
  EXPECT_EQ(test::read_file(target), content);
  EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"game.bin"});
}

TEST_F(TransferTest, AKeptStagedFileIsReadableBesideAnUntouchedTarget) {
  peer.respond("/archive", {.body = "archive bytes"});
  const fs::path target = folder / "cache.zip";
  test::write_file(target, "old");
  // With `keep_staged` a successful transfer stops short of the commit and leaves the staged file
  // to the caller, who reads it and then discards or commits it.
  StagedFileSink file(target, StagedFileSink::OnSuccess::keep_staged);
  // There is no staged file until a transfer has succeeded, so callers have to test for null.
  EXPECT_EQ(file.staged(), nullptr);

  const auto received = download(client, get("/archive"), file);
  ASSERT_TRUE(received.has_value()) << describe(received.error());
  ASSERT_NE(file.staged(), nullptr);
  EXPECT_EQ(test::read_file(file.staged()->temporary_path()), "archive bytes");
  EXPECT_EQ(test::read_file(target), "old");
  ASSERT_TRUE(file.staged()->discard().has_value());
  EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"cache.zip"});
}

TEST_F(TransferTest, SinkFailuresNameTheirStage) {
  peer.respond("/file", {.body = "content"});

  // The sink does not create missing parent folders, so it fails at opening.
  StagedFileSink nowhere(folder / "missing-folder" / "file.bin");
  const auto not_opened = download(client, get("/file"), nowhere);
  ASSERT_FALSE(not_opened.has_value());
  ASSERT_EQ(kind_of(not_opened.error()), "sink");
  EXPECT_EQ(std::get<SinkFailed>(not_opened.error()).stage, SinkStage::open);
  EXPECT_EQ(std::get<SinkFailed>(not_opened.error()).message, "No such file or directory (os error 2)");

  fs::create_directories(folder / "a-folder");
  // The staging file is a sibling of the folder, so opening and writing succeed. Only the commit
  // fails, because a file cannot take the place of a directory.
  StagedFileSink over_a_folder(folder / "a-folder");
  const auto not_committed = download(client, get("/file"), over_a_folder);
  ASSERT_FALSE(not_committed.has_value());
  ASSERT_EQ(kind_of(not_committed.error()), "sink");
  EXPECT_EQ(std::get<SinkFailed>(not_committed.error()).stage, SinkStage::commit);
  EXPECT_EQ(std::get<SinkFailed>(not_committed.error()).message, "Is a directory (os error 21)");
  // A failed commit must clean up its staging file too, and leave the folder where it was.
  EXPECT_EQ(entries_of(folder.path()), std::vector<std::string>{"a-folder"});
}

TEST_F(TransferTest, TheObserverSeesTheHeadAndEveryWrittenChunkOfAnAcceptedBody) {
  peer.respond("/file", small_chunks("0123456789"));
  peer.respond("/missing", {.status = 404, .body = "missing"});
  int heads = 0;
  std::size_t bytes = 0;
  // The counters are captured by reference and shared by both transfers below, so the refused one
  // must leave them at the values of the accepted one.
  const TransferObserver observer{.on_head = [&](const HttpResponseHead&) { ++heads; },
                                  .on_chunk = [&](std::size_t length) { bytes += length; }};
  StatusCheck status;
  MemorySink body(100);
  ASSERT_TRUE(download(client, get("/file"), body, {&status}, observer).has_value());
  EXPECT_EQ(heads, 1);
  // The sum is compared, not the number of calls, since how the ten bytes are split among chunks
  // is not fixed.
  EXPECT_EQ(bytes, 10u);

  MemorySink refused(100);
  ASSERT_FALSE(download(client, get("/missing"), refused, {&status}, observer).has_value());
  EXPECT_EQ(heads, 1) << "a refused response is not observed";
  EXPECT_EQ(bytes, 10u);
}

// ---- The job ----------------------------------------------------------------------------------------------

TEST(TransferJob, RunsNoMoreItemsAtOnceThanItsLimit) {
  // More items than the limit of 3, so places have to be freed and filled again.
  constexpr std::size_t count = 10;
  auto progress = std::make_shared<JobProgress>(count, 0);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t in_flight = 0;
  std::size_t most = 0;
  std::vector<std::size_t> started;
  // The wait gives up the mutex, which lets other items enter while this one counts as in flight.
  // Once three have met, `most` stays at 3 and later items pass straight through. With a limit
  // that is too low the waits run out and the check on `most` fails.
  const auto work = [&](std::size_t index) {
    std::unique_lock lock(mutex);
    started.push_back(index);
    most = std::max(most, ++in_flight);
    // The first items wait for each other, so the limit is reached before any of them ends.
    changed.notify_all();
    // (The wait's bound only keeps a broken limit from hanging the test.)
    changed.wait_for(lock, 10s, [&] { return most == 3 || started.size() == count; });
    // The wait has taken the mutex again by now, so the decrement is guarded like the increment.
    --in_flight;
  };
  const auto end = run_transfer_job(progress, count, work, {.concurrency = 3}, [](const JobReading&) {});
  EXPECT_EQ(end, JobEnd::completed);
  EXPECT_EQ(most, 3u);
  // Items running side by side may start in any order; sorted, the list shows a lost or repeated
  // index.
  std::ranges::sort(started);
  EXPECT_EQ(started, std::vector<std::size_t>({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << "every item ran once";
}

TEST(TransferJob, ReportsCountersWhileItRunsAndNeverAfterItsAnswer) {
  auto progress = std::make_shared<JobProgress>(2, 300);
  std::mutex mutex;
  std::condition_variable reported;
  std::vector<JobReading> readings;
  std::atomic<bool> answered{false};
  std::atomic<bool> reported_after_answer{false};
  // With a concurrency of 1, the first item holds back the second until a reading with one
  // finished item has been recorded. That makes such a reading certain, whatever the timing of the
  // reports.
  const auto work = [&, progress](std::size_t index) {
    progress->set_current_item("item" + std::to_string(index));
    progress->add_bytes(100);
    progress->item_done();
    // The first item ends only once a reading has shown what it did (a reading may come before it).
    if (index == 0) {
      std::unique_lock lock(mutex);
      reported.wait_for(lock, 10s, [&] { return !readings.empty() && readings.back().items_done == 1; });
    }
  };
  const auto report = [&](const JobReading& reading) {
    // Tested before the mutex is taken, so a late report is noticed as soon as it starts.
    if (answered) reported_after_answer = true;
    std::lock_guard lock(mutex);
    readings.push_back(reading);
    reported.notify_all();
  };
  const auto end = run_transfer_job(progress, 2, work,
                                    {.concurrency = 1, .cadence = {.interval = 1ms, .poll = 1ms, .rest = 1ms}}, report);
  // Set directly after the return: from here on, a report that comes in is a late one.
  answered = true;
  EXPECT_EQ(end, JobEnd::completed);
  std::lock_guard lock(mutex);
  // Readings taken before the first item was done are allowed, so the search skips them. The first
  // match must come from the time when item 1 had not started: 100 of 300 bytes, one of two items,
  // and still the name "item0".
  const auto shown = std::ranges::find_if(readings, [](const JobReading& r) { return r.items_done == 1; });
  ASSERT_NE(shown, readings.end());
  EXPECT_EQ(shown->bytes_done, 100u);
  EXPECT_EQ(shown->total_items, 2u);
  EXPECT_EQ(shown->total_bytes, 300u);
  EXPECT_EQ(shown->current_item, "item0");
  EXPECT_FALSE(reported_after_answer);
}

TEST(TransferJob, AnswersAsSoonAsTheWorkEndsWithoutWaitingForTheNextReport) {
  // With a report period of an hour, a reporter that slept through its period would hold the answer
  // for that long; the job must answer once its items have ended, with no report made.
  auto progress = std::make_shared<JobProgress>(5, 0);
  std::atomic<int> reports{0};
  const auto end = run_transfer_job(
      progress, 5, [progress](std::size_t) { progress->item_done(); }, {.cadence = {.interval = std::chrono::hours(1)}},
      [&](const JobReading&) { ++reports; });
  EXPECT_EQ(end, JobEnd::completed);
  // Even the end of the work triggers no report, so a caller takes the final counts from
  // `progress`, as the next line does.
  EXPECT_EQ(reports.load(), 0);
  EXPECT_EQ(progress->reading().items_done, 5u);
}

TEST(TransferJob, TheTimeLimitAbandonsTheWorkThroughItsStopToken) {
  auto progress = std::make_shared<JobProgress>(3, 0);
  // After a timeout the job can return while an item is still running. Whatever the item touches
  // is therefore shared and captured by value; references to locals could dangle.
  auto started = std::make_shared<std::atomic<int>>(0);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  const auto work = [progress, started, ended](std::size_t) {
    ++*started;
    std::mutex mutex;
    std::condition_variable_any stopped;
    std::unique_lock lock(mutex);
    // The predicate is always false and nobody notifies, so the stop token alone can end this
    // wait.
    stopped.wait(lock, progress->stop_token(), [] { return false; });
    *ended = true;
  };
  // One item at a time and a first item that does not end by itself: the 50 ms run out with two of
  // the three items still waiting.
  const auto end =
      run_transfer_job(progress, 3, work, {.concurrency = 1, .time_limit = 50ms}, [](const JobReading&) {});
  EXPECT_EQ(end, JobEnd::timed_out);
  EXPECT_TRUE(progress->abandoned());
  // The item in flight ends with the stop; the items after it are never started.
  for (int wait = 0; wait < 500 && !*ended; ++wait) std::this_thread::sleep_for(10ms);
  // The job may answer before the item has seen the stop, hence the polling above, up to 500 × 10
  // ms or about five seconds.
  EXPECT_TRUE(ended->load());
  EXPECT_EQ(started->load(), 1);
}

}  // namespace
}  // namespace orlek::core
