// The one way the backend fetches a body: a request whose body streams into a sink (memory with a cap,
// or a staged file beside its target), watched by checks that see the head and every chunk as it
// arrives (status, size cap, expected size, SHA-256) and may veto the transfer, at the latest at its
// end. A transfer answers the final response's head, or one typed TransferFailure from which each
// command words its own text; nothing here knows a command's wording.
//
//   core::StatusCheck status;  // or StatusCheck::keeping_body(bytes), to quote a refused body
//   core::Sha256Check digest(expected_hash);
//   files::StagedFileSink file(target);
//   auto head = core::download(client, {.url = url, .receive_buffer = core::large_body_receive_buffer},
//                              file, {&status, &digest});
//
// Order of the work: at the head every check (in the order given) may refuse; then the sink opens, and
// may take over the reading of the body for the first check that offers it (TransferCheck::body_reader:
// the digest, read from a staged file's own buffers). Per chunk: a sink's own capacity, then every
// check (but the one whose reading the sink took over), then the sink's write, then the observer. At
// the end: the sink finishes (writes out what it buffers, and waits until the check it reads for has
// read all of it), every check has its final word (in order), and only then does the sink commit (a
// staged file takes its target's place). Any failure abandons the sink (a staged file is removed; the
// target was never touched).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/http.hpp"
#include "core/overloaded.hpp"
#include "core/sha256.hpp"
#include "core/written_bytes_reader.hpp"

namespace orlek::core {

// libcurl's receive buffer for large bodies (game files, packages, the cache archive, mod files): one
// read and poll per 512 KiB instead of per 16 KiB. It is libcurl's largest.
inline constexpr std::size_t large_body_receive_buffer = 512 * 1024;
// ---- What went wrong -------------------------------------------------------------------------------

// Each kind of failure holds only what belongs to it; a command words its texts by visiting the
// TransferFailure (core/overloaded.hpp), so a kind added here is met by every command's visit.

// The response's status was refused (StatusCheck): the status, the start of its body as far as the
// check kept it, and whether that body broke off before anything of it could be kept.
struct StatusRefused {
  int status = 0;
  std::string body_start{};
  bool body_unreadable = false;
};

// The client failed, before a response or while the body arrived (`error.kind`); the chunks of the
// body received before it (0 before a response).
struct TransportFailed {
  HttpError error{};
  std::uint64_t chunks_received = 0;

  [[nodiscard]] bool before_response() const { return error.kind != HttpErrorKind::body; }
};

// The body ran past a limit (SizeCap, or a sink's capacity): the bytes received with the chunk that
// passed it (or the announced length), and the limit.
struct BodyOverrun {
  std::uint64_t received = 0;
  std::uint64_t limit = 0;
};

// The body's SHA-256 is not the expected one (Sha256Check): the expected digest as given, and the
// body's in the check's letter case.
struct DigestMismatch {
  std::string expected{};
  std::string actual{};
};

// The body's length is not the expected one (ExpectedSize).
struct SizeMismatch {
  std::uint64_t received = 0;
  std::uint64_t expected = 0;
};

// Where a sink failed.
enum class SinkStage { open, write, finish, commit };

// The sink could not take the body: where, and the sink's text (the operating system's for a file).
struct SinkFailed {
  SinkStage stage = SinkStage::open;
  std::string message{};
};

// The request's stop token was triggered.
struct TransferStopped {};

using TransferFailure = std::variant<StatusRefused, TransportFailed, BodyOverrun, DigestMismatch, SizeMismatch,
                                     SinkFailed, TransferStopped>;

// The client failed before any response arrived.
[[nodiscard]] bool failed_before_response(const TransferFailure& failure);

// "response body exceeds {limit} bytes": the text of an overrun where the command has none of its own.
std::string overrun_text(std::uint64_t limit);

// A plain English account of any failure: the client's text, the status line, the overrun text, the
// sink's text, or a short sentence for a check's veto. For callers that pass the client's text on.
std::string describe(const TransferFailure& failure);

// ---- Sinks -------------------------------------------------------------------------------------------

// Where a body goes. A sink is used for one transfer.
class TransferSink {
 public:
  virtual ~TransferSink() = default;

  // The most bytes the sink takes, none for no limit. A response that announces more is refused at
  // its head, and the chunk that would pass it ends the transfer, both as an overrun.
  [[nodiscard]] virtual std::optional<std::uint64_t> capacity() const { return std::nullopt; }
  // The head of a response that every check accepted; the failure is the sink's text.
  virtual std::expected<void, std::string> open(const HttpResponseHead& head) = 0;
  virtual std::expected<void, std::string> write(std::span<const std::byte> chunk) = 0;
  // The body is complete: write out what is held back.
  virtual std::expected<void, std::string> finish() { return {}; }
  // Every check passed.
  virtual std::expected<void, std::string> commit() { return {}; }
  // The transfer failed after the sink opened: drop what it received.
  virtual void abandon() {}
  // Once open: takes over the reading of the body for a check (TransferCheck::body_reader), handing
  // `reader` every byte in order, from another thread, all of it by the time finish() returns. False
  // when the sink has no buffers of its own to lend.
  virtual bool read_body_for(WrittenBytesReader& /*reader*/) { return false; }
};

// The body in memory, up to `cap` bytes; `Bytes` is std::string or std::vector<std::byte>.
template <class Bytes>
class BasicMemorySink final : public TransferSink {
 public:
  explicit BasicMemorySink(std::size_t cap) : cap_(cap) {}

  [[nodiscard]] std::optional<std::uint64_t> capacity() const override { return cap_; }
  std::expected<void, std::string> open(const HttpResponseHead& head) override {
    if (head.content_length)
      body_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*head.content_length, cap_)));
    return {};
  }
  std::expected<void, std::string> write(std::span<const std::byte> chunk) override {
    const auto* first = reinterpret_cast<const typename Bytes::value_type*>(chunk.data());
    body_.insert(body_.end(), first, first + chunk.size());
    return {};
  }
  void abandon() override { body_ = Bytes(); }

  [[nodiscard]] const Bytes& body() const { return body_; }
  Bytes take() { return std::move(body_); }

 private:
  std::size_t cap_;
  Bytes body_{};
};

using MemorySink = BasicMemorySink<std::string>;

// ---- Checks -----------------------------------------------------------------------------------------

// What a check says of a response head: accepted (none), or refused. A refusal may first keep the start
// of the body (`keep_body` bytes, into the failure's body_start) for a command that quotes it.
struct HeadRefusal {
  TransferFailure failure;
  std::size_t keep_body = 0;
};

// A validator of one transfer: it sees the head, every chunk in order, and has a final word at the end.
class TransferCheck {
 public:
  virtual ~TransferCheck() = default;
  virtual std::optional<HeadRefusal> on_head(const HttpResponseHead&) { return std::nullopt; }
  virtual std::optional<TransferFailure> on_chunk(std::span<const std::byte>) { return std::nullopt; }
  virtual std::optional<TransferFailure> on_end() { return std::nullopt; }
  // A check whose on_chunk only reads (it never vetoes before the end) may offer to have the sink read
  // the body for it (TransferSink::read_body_for); when the sink takes the offer, the reader gets every
  // byte and on_chunk is not called.
  virtual WrittenBytesReader* body_reader() { return nullptr; }
};

// Refuses a status outside 200 … 299. A refused body is dropped unread, unless the check was made by
// keeping_body(bytes): then up to that many bytes of it are kept, for a command that quotes them.
class StatusCheck final : public TransferCheck {
 public:
  StatusCheck() = default;
  static StatusCheck keeping_body(std::size_t bytes) { return StatusCheck(bytes); }
  std::optional<HeadRefusal> on_head(const HttpResponseHead& head) override;

 private:
  explicit StatusCheck(std::size_t keep_body) : keep_body_(keep_body) {}
  std::size_t keep_body_ = 0;
};

// Ends the transfer once more than `limit` bytes arrived. What a response announces as its length is
// ignored, refused at the head when it is more than the limit (before any of the body is read), or
// taken as the limit when it is smaller (an announced length never raises the limit).
class SizeCap final : public TransferCheck {
 public:
  enum class Announced { ignored, refused, lowers_limit };
  explicit SizeCap(std::uint64_t limit, Announced announced = Announced::ignored)
      : limit_(limit), announced_(announced) {}
  std::optional<HeadRefusal> on_head(const HttpResponseHead& head) override;
  std::optional<TransferFailure> on_chunk(std::span<const std::byte> chunk) override;

 private:
  std::uint64_t limit_;
  Announced announced_;
  std::uint64_t received_ = 0;
};

// At the end, refuses a body whose length differs from `expected` (none: any length).
class ExpectedSize final : public TransferCheck {
 public:
  explicit ExpectedSize(std::optional<std::uint64_t> expected) : expected_(expected) {}
  std::optional<TransferFailure> on_chunk(std::span<const std::byte> chunk) override;
  std::optional<TransferFailure> on_end() override;
  [[nodiscard]] std::uint64_t received() const { return received_; }

 private:
  std::optional<std::uint64_t> expected_;
  std::uint64_t received_ = 0;
};

// SHA-256 of the body as it streams, taken from each chunk where it arrived, or from the sink's own
// buffers when the sink reads the body for it (no copy of its own either way). At the end, with an
// expected digest, refuses a body whose digest differs: ignoring ASCII letter case, or
// (Compare::exact) byte for byte.
class Sha256Check final : public TransferCheck, private WrittenBytesReader {
 public:
  enum class Letters { lower, upper };
  enum class Compare { ignoring_case, exact };
  explicit Sha256Check(std::optional<std::string> expected = std::nullopt, Letters letters = Letters::lower,
                       Compare compare = Compare::ignoring_case);

  std::optional<TransferFailure> on_chunk(std::span<const std::byte> chunk) override;
  std::optional<TransferFailure> on_end() override;
  WrittenBytesReader* body_reader() override { return this; }
  // The body's digest in the chosen letters, once the transfer has ended.
  [[nodiscard]] const std::string& digest() const { return digest_; }

 private:
  void read(std::span<const std::byte> bytes) override { running_.update(bytes); }

  std::optional<std::string> expected_;
  Letters letters_;
  Compare compare_;
  Sha256 running_;
  std::string digest_;
};

// ---- The transfer -------------------------------------------------------------------------------------

// Told of a transfer's progress: the head once the sink has opened, every chunk once it was written.
struct TransferObserver {
  std::function<void(const HttpResponseHead&)> on_head{};
  std::function<void(std::size_t chunk_length)> on_chunk{};
};

// Runs one request into `sink` under `checks`; answers the final response's head when the body was
// taken whole and every check passed.
std::expected<HttpResponseHead, TransferFailure> download(const HttpClient& client, const HttpRequest& request,
                                                          TransferSink& sink,
                                                          std::initializer_list<TransferCheck*> checks = {},
                                                          const TransferObserver& observer = {});

}  // namespace orlek::core
