/*
 * send empties the stored callback before calling it, so a second send, or one made from inside
 * the callback, finds nothing left to call and returns.
 */
#include "main/command_call.hpp"

namespace orlek::main {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (deliver_) deliver_(std::unexpected(std::string("command ended without an answer")));
    deliver_ = std::exchange(other.deliver_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (deliver_) deliver_(std::unexpected(std::string("command ended without an answer")));
}

void Reply::send(Answer answer) {
  if (!deliver_) return;
  auto deliver = std::exchange(deliver_, nullptr);
  deliver(std::move(answer));
}

}  // namespace orlek::main
