// Events on their way to the page. The page's event plugin registers which names it listens to; the
// sink that the commands emit into delivers only those, to the capability's window, in emission order.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "core/event_sink.hpp"
#include "host/page_plugin.hpp"

namespace orlek::host {

class WebHost;

// The names the page listens to, with one id per listener.
class EventListeners {
 public:
  std::uint64_t add(std::string name);
  // False when no listener had this id and name.
  bool remove(std::string_view name, std::uint64_t id);
  [[nodiscard]] bool listened(std::string_view name) const;
  // Forgets every listener: a page that loads anew has none.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::multimap<std::string, std::uint64_t, std::less<>> listeners_;
};

// The EventSink of the application: payloads go to the page as JSON text.
class PageEventSink final : public core::EventSink {
 public:
  PageEventSink(const EventListeners& listeners, WebHost& host, std::string window_label);
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;

 private:
  const EventListeners& listeners_;
  WebHost& host_;
  std::string window_label_;
  // Held while an event is handed to the backend, so that the order of emission is the order of
  // delivery even when several threads emit at once.
  std::mutex order_;
};

// Page operations "listen" {event} → listener id, and "unlisten" {event, id}.
class EventPlugin final : public PagePlugin {
 public:
  explicit EventPlugin(EventListeners& listeners) : listeners_(listeners) {}
  [[nodiscard]] std::string_view name() const override { return "event"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            main::Reply reply) override;

 private:
  EventListeners& listeners_;
};

}  // namespace orlek::host
