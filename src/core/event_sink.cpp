/*
 * Stores events under one mutex, so threads may emit while others read; readers get copies that
 * later emits or a clear cannot change.
 */
#include "core/event_sink.hpp"

namespace orlek::core {

void RecordingEventSink::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back(Event{std::string(name), payload});
}

std::vector<RecordingEventSink::Event> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

// Matches the whole name, case included; a name never emitted gives an empty vector.
std::vector<RecordingEventSink::Event> RecordingEventSink::events_named(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<Event> out;
  for (const auto& event : events_) {
    if (event.name == name) out.push_back(event);
  }
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

}  // namespace orlek::core
