/*
 * Streams one response body through a list of checks into a sink and answers either the response
 * head or a single typed failure. download lends the client two handlers of a Course on its stack;
 * on_head settles whether the body is wanted, on_chunk passes each piece on, and both leave their
 * reason in failure_ before answering Flow::stop. When the client returns, finish weighs that
 * reason against the client's own result. Checks with a byte count or a running hash carry it from
 * call to call, so each transfer needs fresh ones.
 */
#include "core/transfer.hpp"

#include <algorithm>
#include <utility>

namespace orlek::core {
namespace {

TransferFailure overrun(std::uint64_t received, std::uint64_t limit) {
  return BodyOverrun{.received = received, .limit = limit};
}

TransferFailure sink_failure(SinkStage stage, std::string message) {
  return SinkFailed{.stage = stage, .message = std::move(message)};
}

// One transfer's course through the handlers of the client. The handlers only record a failure and
// end the transfer; the answer is decided once the client has returned.
class Course {
 public:
  Course(const HttpRequest& request, TransferSink& sink, std::initializer_list<TransferCheck*> checks,
         const TransferObserver& observer)
      : request_(request), sink_(sink), checks_(checks), observer_(observer) {}

  HandlerVerdict on_head(const HttpResponseHead& head) {
    for (TransferCheck* check : checks_) {
      auto refusal = check->on_head(head);
      if (!refusal) continue;
      // The first refusal settles it: later checks never see this head, and the sink stays
      // unopened.
      failure_ = std::move(refusal->failure);
      if (refusal->keep_body == 0) return Flow::stop;
      keeping_refused_body_ = true;
      refused_body_room_ = refusal->keep_body;
      return Flow::proceed;
    }
    const std::optional<std::uint64_t> capacity = sink_.capacity();
    // A HEAD answer announces the length of a body that never comes.
    if (capacity && request_.method != HttpMethod::head && head.content_length && *head.content_length > *capacity) {
      failure_ = overrun(*head.content_length, *capacity);
      return Flow::stop;
    }
    if (auto opened = sink_.open(head); !opened) {
      failure_ = sink_failure(SinkStage::open, std::move(opened.error()));
      return Flow::stop;
    }
    // Set only after open succeeded, since fail calls abandon on this flag alone.
    sink_open_ = true;
    // A declined offer moves on to the next check with a reader; at most one is served, and the
    // others stay on on_chunk.
    for (TransferCheck* check : checks_) {
      if (WrittenBytesReader* reader = check->body_reader(); reader && sink_.read_body_for(*reader)) {
        read_by_sink_ = check;
        break;
      }
    }
    if (observer_.on_head) observer_.on_head(head);
    return Flow::proceed;
  }

  HandlerVerdict on_chunk(std::span<const std::byte> chunk) {
    if (keeping_refused_body_) return keep_refused_body(chunk);
    // Counting before judging puts the offending chunk in the report: with a capacity of 100, 90
    // bytes taken and a chunk of 20, the failure says 110 although the sink was given 90.
    ++chunks_;
    received_ += chunk.size();
    if (const auto capacity = sink_.capacity(); capacity && received_ > *capacity) {
      return end_with(overrun(received_, *capacity));
    }
    for (TransferCheck* check : checks_) {
      // Feeding this check here as well would give it the same bytes twice, and from two threads.
      if (check == read_by_sink_) continue;
      if (auto vetoed = check->on_chunk(chunk)) return end_with(std::move(*vetoed));
    }
    if (auto written = sink_.write(chunk); !written) {
      return end_with(sink_failure(SinkStage::write, std::move(written.error())));
    }
    if (observer_.on_chunk) observer_.on_chunk(chunk.size());
    return Flow::proceed;
  }

  std::expected<HttpResponseHead, TransferFailure> finish(std::expected<HttpResponseHead, HttpError> sent) {
    // Looked at first, because a client stopped by a handler may return an error of its own that
    // would hide the real reason.
    if (failure_) {
      // A refused status whose body broke off before anything of it was kept.
      auto* refused = std::get_if<StatusRefused>(&*failure_);
      if (refused && !sent && sent.error().kind == HttpErrorKind::body && refused->body_start.empty()) {
        refused->body_unreadable = true;
      }
      return fail(std::move(*failure_));
    }
    if (!sent) {
      // Handlers record a failure wherever they answer Flow::stop, so a stop that arrives here
      // without one came from outside them.
      if (sent.error().kind == HttpErrorKind::stopped) return fail(TransferStopped{});
      return fail(TransportFailed{.error = std::move(sent.error()), .chunks_received = chunks_});
    }
    // Has to come before on_end: a reader fed from another thread has seen every byte only once
    // finish returns, and a digest closed earlier could miss the tail.
    if (auto finished = sink_.finish(); !finished) {
      return fail(sink_failure(SinkStage::finish, std::move(finished.error())));
    }
    // The first veto returns at once, so later checks get no on_end and a Sha256Check among them
    // keeps an empty digest().
    for (TransferCheck* check : checks_) {
      if (auto vetoed = check->on_end()) return fail(std::move(*vetoed));
    }
    if (auto committed = sink_.commit(); !committed) {
      return fail(sink_failure(SinkStage::commit, std::move(committed.error())));
    }
    return std::move(*sent);
  }

 private:
  // Takes no more than the room left: with room for 10, chunks of 6 and 8 add 6 and then 4 bytes,
  // and the second answers stop.
  HandlerVerdict keep_refused_body(std::span<const std::byte> chunk) {
    const std::size_t taken = std::min(refused_body_room_, chunk.size());
    // A refusal with keep_body above 0 must hold a StatusRefused, or std::get throws here.
    std::get<StatusRefused>(*failure_).body_start.append(reinterpret_cast<const char*>(chunk.data()), taken);
    refused_body_room_ -= taken;
    return refused_body_room_ == 0 ? Flow::stop : Flow::proceed;
  }

  HandlerVerdict end_with(TransferFailure failure) {
    failure_ = std::move(failure);
    return Flow::stop;
  }

  std::unexpected<TransferFailure> fail(TransferFailure failure) {
    if (sink_open_) sink_.abandon();
    return std::unexpected(std::move(failure));
  }

  const HttpRequest& request_;
  TransferSink& sink_;
  std::initializer_list<TransferCheck*> checks_;
  const TransferObserver& observer_;
  bool sink_open_ = false;
  // The check whose reading of the body the sink took over, if any.
  TransferCheck* read_by_sink_ = nullptr;
  std::uint64_t chunks_ = 0;
  std::uint64_t received_ = 0;
  std::optional<TransferFailure> failure_;
  // A refused response whose body start goes into the failure instead of the sink.
  bool keeping_refused_body_ = false;
  std::size_t refused_body_room_ = 0;
};

}  // namespace

std::string overrun_text(std::uint64_t limit) { return "response body exceeds " + std::to_string(limit) + " bytes"; }

bool failed_before_response(const TransferFailure& failure) {
  const auto* failed = std::get_if<TransportFailed>(&failure);
  return failed != nullptr && failed->before_response();
}

// std::visit wants one return type from all the lambdas, hence the explicit std::string for the
// last.
std::string describe(const TransferFailure& failure) {
  return std::visit(Overloaded{
                        [](const StatusRefused& refused) { return status_line_text(refused.status); },
                        [](const TransportFailed& failed) { return failed.error.message; },
                        [](const BodyOverrun& overrun) { return overrun_text(overrun.limit); },
                        [](const DigestMismatch& digest) {
                          return "the body's SHA-256 is " + digest.actual + ", not " + digest.expected;
                        },
                        [](const SizeMismatch& size) {
                          return "the body has " + std::to_string(size.received) + " bytes, not " +
                                 std::to_string(size.expected);
                        },
                        [](const SinkFailed& sink) { return sink.message; },
                        [](const TransferStopped&) { return std::string("the transfer was stopped"); },
                    },
                    failure);
}

// ---- Sinks ------------------------------------------------------------------------------------------

// ---- Checks ------------------------------------------------------------------------------------------

std::optional<HeadRefusal> StatusCheck::on_head(const HttpResponseHead& head) {
  if (is_success_status(head.status)) return std::nullopt;
  return HeadRefusal{StatusRefused{.status = head.status}, keep_body_};
}

std::optional<HeadRefusal> SizeCap::on_head(const HttpResponseHead& head) {
  if (!head.content_length) return std::nullopt;
  // A limit of 1,000 with 400 announced becomes 400; with 5,000 announced it stays 1,000. The
  // change outlasts the call and is what on_chunk then compares with.
  if (announced_ == Announced::lowers_limit) limit_ = std::min(limit_, *head.content_length);
  if (announced_ == Announced::refused && *head.content_length > limit_) {
    return HeadRefusal{overrun(*head.content_length, limit_)};
  }
  return std::nullopt;
}

std::optional<TransferFailure> SizeCap::on_chunk(std::span<const std::byte> chunk) {
  received_ += chunk.size();
  if (received_ > limit_) return overrun(received_, limit_);
  return std::nullopt;
}

std::optional<TransferFailure> ExpectedSize::on_chunk(std::span<const std::byte> chunk) {
  received_ += chunk.size();
  return std::nullopt;
}

std::optional<TransferFailure> ExpectedSize::on_end() {
  if (!expected_ || received_ == *expected_) return std::nullopt;
  return SizeMismatch{.received = received_, .expected = *expected_};
}

Sha256Check::Sha256Check(std::optional<std::string> expected, Letters letters, Compare compare)
    : expected_(std::move(expected)), letters_(letters), compare_(compare) {}

std::optional<TransferFailure> Sha256Check::on_chunk(std::span<const std::byte> chunk) {
  running_.update(chunk);
  return std::nullopt;
}

std::optional<TransferFailure> Sha256Check::on_end() {
  // Closed even without an expected digest, so that digest() has a value for the caller.
  digest_ = running_.finish_hex();
  if (letters_ == Letters::upper) digest_ = to_upper_ascii(digest_);
  if (!expected_) return std::nullopt;
  // An exact comparison sees the letter case chosen above: with Letters::upper, an expected digest
  // holding lower-case letters is refused.
  const bool same =
      compare_ == Compare::exact ? digest_ == *expected_ : equals_ignoring_ascii_case(digest_, *expected_);
  if (same) return std::nullopt;
  return DigestMismatch{.expected = *expected_, .actual = digest_};
}

// ---- The transfer --------------------------------------------------------------------------------------

std::expected<HttpResponseHead, TransferFailure> download(const HttpClient& client, const HttpRequest& request,
                                                          TransferSink& sink,
                                                          std::initializer_list<TransferCheck*> checks,
                                                          const TransferObserver& observer) {
  // The handlers capture course by reference, so it has to live through send; finish runs only
  // after send has returned.
  Course course(request, sink, checks, observer);
  const HttpHandlers handlers{
      .on_head = [&](const HttpResponseHead& head) { return course.on_head(head); },
      .on_chunk = [&](std::span<const std::byte> chunk) { return course.on_chunk(chunk); },
  };
  return course.finish(client.send(request, handlers));
}

}  // namespace orlek::core
