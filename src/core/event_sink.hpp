// Named progress events on their way to the page. Any thread may emit; the host delivers them in the
// order they were emitted. Emission never fails the caller: a sink that cannot deliver drops the event.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlek::core {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const nlohmann::ordered_json& payload) = 0;
};

// Drops every event.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// Keeps every event in emission order, for tests and the test tool.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };

  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  [[nodiscard]] std::vector<Event> events() const;
  [[nodiscard]] std::vector<Event> events_named(std::string_view name) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace orlek::core
