/*
 * Keeps track of which event names the page listens to and forwards emitted events for those names
 * alone. EventPlugin adds and removes listeners on the page's request, and PageEventSink consults
 * the same EventListeners before handing an event to the host. The registry has its own lock,
 * since calls and emissions may come from different threads.
 */
#include "host/event_hub.hpp"

#include "core/record.hpp"
#include "host/web_host.hpp"

namespace orlek::host {
namespace {

struct ListenArgs {
  std::string event;
};
constexpr auto describe(std::type_identity<ListenArgs>) {
  return core::record("ListenArgs", core::field("event", &ListenArgs::event));
}

struct UnlistenArgs {
  std::string event;
  std::uint64_t id = 0;
};
constexpr auto describe(std::type_identity<UnlistenArgs>) {
  return core::record("UnlistenArgs", core::field("event", &UnlistenArgs::event), core::field("id", &UnlistenArgs::id));
}

}  // namespace

std::uint64_t EventListeners::add(std::string name) {
  std::lock_guard lock(mutex_);
  // Ids keep counting up even after clear(), so a late "unlisten" from an earlier page cannot
  // remove a newer listener.
  const auto id = next_id_++;
  listeners_.emplace(std::move(name), id);
  return id;
}

bool EventListeners::remove(std::string_view name, std::uint64_t id) {
  std::lock_guard lock(mutex_);
  // One name may have several listeners; only the entry with this id goes, and the loop ends there
  // because erasing invalidates the iterator.
  auto [first, last] = listeners_.equal_range(name);
  for (auto it = first; it != last; ++it) {
    if (it->second == id) {
      listeners_.erase(it);
      return true;
    }
  }
  return false;
}

bool EventListeners::listened(std::string_view name) const {
  std::lock_guard lock(mutex_);
  return listeners_.find(name) != listeners_.end();
}

void EventListeners::clear() {
  std::lock_guard lock(mutex_);
  listeners_.clear();
}

PageEventSink::PageEventSink(const EventListeners& listeners, WebHost& host, std::string window_label)
    : listeners_(listeners), host_(host), window_label_(std::move(window_label)) {}

void PageEventSink::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  // Tested first, so that an event nobody listens to costs no serialisation.
  if (!listeners_.listened(name)) return;
  // Text that is not UTF-8 is replaced rather than failing the command that emits.
  auto text = core::to_text(payload);
  // Taken once the text is ready, so a large payload does not hold up other emitters; the order in
  // which threads get this lock is the order of delivery.
  std::lock_guard lock(order_);
  host_.send_event(window_label_, std::string(name), std::move(text));
}

void EventPlugin::call(std::string_view operation, const core::json::Value& args, const CallSource&,
                       main::Reply reply) {
  if (operation == "listen") {
    auto decoded = decode_arguments<ListenArgs>(name(), operation, args);
    if (!decoded) return reply.send(std::unexpected(decoded.error()));
    // The answer is JSON text, and a decimal id such as "7" already is a JSON number.
    return reply.send(std::to_string(listeners_.add(std::move(decoded->event))));
  }
  if (operation == "unlisten") {
    auto decoded = decode_arguments<UnlistenArgs>(name(), operation, args);
    if (!decoded) return reply.send(std::unexpected(decoded.error()));
    // The result is dropped: removing a listener that is already gone also answers null.
    listeners_.remove(decoded->event, decoded->id);
    return reply.send(std::string("null"));
  }
  reply.send(std::unexpected(unknown_operation(name(), operation)));
}

}  // namespace orlek::host
