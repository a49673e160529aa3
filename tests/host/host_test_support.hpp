// Helpers of the host tests: calls whose answers can be awaited, and a web host that records what the
// plugins asked of it.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/json_value.hpp"
#include "host/page_call.hpp"
#include "host/web_host.hpp"

namespace orlek::host::test {

// A reply and the future of its answer.
struct AwaitedReply {
  main::Reply reply;
  std::future<main::Answer> answer;

  static AwaitedReply make() {
    auto promise = std::make_shared<std::promise<main::Answer>>();
    auto future = promise->get_future();
    return {main::Reply([promise](main::Answer answer) { promise->set_value(std::move(answer)); }), std::move(future)};
  }
};

// Waits for an answer (at most five seconds, then answers "no answer").
inline main::Answer wait_for(std::future<main::Answer>& answer) {
  if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    return std::unexpected(std::string("no answer"));
  }
  return answer.get();
}

inline core::json::Value json_value(std::string_view text) {
  auto parsed = core::json::parse(text);
  if (!parsed) throw std::runtime_error(parsed.error());
  return std::move(*parsed);
}

class RecordingWebHost final : public WebHost {
 public:
  struct Event {
    std::string label;
    std::string name;
    std::string payload;
  };

  // The test's thread stands for the window's: `run` calls `on_ready` and returns, as a window closed
  // at once would, and dispatched work runs at once.
  void set_call_handler(std::function<void(PageCall)> handler) override { call_handler = std::move(handler); }
  void set_page_load_handler(std::function<void()> handler) override { page_load_handler = std::move(handler); }
  std::expected<void, std::string> run(std::function<void()> on_ready) override {
    if (on_ready) on_ready();
    return {};
  }
  void dispatch(Task task) override { task(); }

  [[nodiscard]] bool has_window(std::string_view label) const override { return label == "main" && window_open; }
  void minimize(std::string_view label) override { record("minimize " + std::string(label)); }
  void close(std::string_view label) override { record("close " + std::string(label)); }
  void start_dragging(std::string_view label) override { record("start_dragging " + std::string(label)); }
  std::expected<void, std::string> open_external(std::string_view url) override {
    record("open " + std::string(url));
    return {};
  }
  void send_event(std::string_view label, std::string name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label), std::move(name), std::move(payload_json)});
  }

  [[nodiscard]] std::vector<std::string> actions() const {
    std::lock_guard lock(mutex_);
    return actions_;
  }
  [[nodiscard]] std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  bool window_open = true;
  std::function<void(PageCall)> call_handler;
  std::function<void()> page_load_handler;

 private:
  void record(std::string action) {
    std::lock_guard lock(mutex_);
    actions_.push_back(std::move(action));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> actions_;
  std::vector<Event> events_;
};

}  // namespace orlek::host::test
