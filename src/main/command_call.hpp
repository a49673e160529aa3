// One call of an application command, as the host hands it to the dispatcher.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json_value.hpp"

namespace orlek::main {

// An answer: the success value as JSON text, or the failure text.
using Answer = std::expected<std::string, std::string>;

// The call's reply: gives exactly one answer. A reply that is dropped unanswered answers with a failure
// text of its own, so that the page's call never hangs.
class Reply {
 public:
  using Deliver = std::function<void(Answer)>;

  Reply() = default;
  explicit Reply(Deliver deliver) : deliver_(std::move(deliver)) {}
  Reply(Reply&& other) noexcept : deliver_(std::exchange(other.deliver_, nullptr)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Gives the answer; later calls do nothing.
  void send(Answer answer);
  [[nodiscard]] bool pending() const { return static_cast<bool>(deliver_); }

 private:
  Deliver deliver_;
};

// The arguments as a raw byte body: no command accepts one.
struct BytesPayload {
  std::vector<std::uint8_t> bytes;
};

// The window and page that made the call: the window's label, when the call came from the web view of an
// application window.
struct CallerWindow {
  std::string label;
};

struct CommandCall {
  std::string name;
  // A JSON object keyed by the arguments' camelCase names, or a raw byte body.
  std::variant<core::json::Value, BytesPayload> arguments;
  std::optional<CallerWindow> window;
  Reply reply;
};

}  // namespace orlek::main
