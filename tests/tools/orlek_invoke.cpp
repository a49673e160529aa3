// orlek-invoke [--settings FILE] COMMAND 'JSON-ARGS'
//
// Runs one command through the real dispatcher, as the page would call it from the window "main".
// Prints every event as one JSON line {"event": name, "payload": ...} as it is emitted, then
// {"ok": value} or {"error": text}, and exits 0 either way. Settings are the build's, overlaid with the
// keys of FILE when given.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include "core/event_sink.hpp"
#include "core/json_value.hpp"
#include "core/record.hpp"
#include "core/settings.hpp"
#include "main/dispatcher.hpp"

namespace {

using namespace orlek;

class PrintingEventSink final : public core::EventSink {
 public:
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
    nlohmann::ordered_json line;
    line["event"] = name;
    line["payload"] = payload;
    std::lock_guard lock(mutex_);
    std::cout << core::to_text(line) << '\n' << std::flush;
  }

 private:
  std::mutex mutex_;
};

[[noreturn]] void finish(const std::string& line) {
  std::cout << line << '\n' << std::flush;
  // Tasks of the command may still be winding down; end without running static destructors under them.
  std::_Exit(0);
}

[[noreturn]] void usage_error(const std::string& text) {
  std::cerr << "usage: orlek-invoke [--settings FILE] COMMAND 'JSON-ARGS'\n" << text << '\n';
  std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  core::Settings settings;
  int index = 1;
  if (index + 1 < argc && std::string(argv[index]) == "--settings") {
    std::ifstream file(argv[index + 1], std::ios::binary);
    if (!file) usage_error(std::string("cannot read settings file ") + argv[index + 1]);
    std::string text(std::istreambuf_iterator<char>(file), {});
    auto loaded = core::settings_from_document(text);
    if (!loaded) usage_error("settings file: " + loaded.error());
    settings = std::move(*loaded);
    index += 2;
  }
  if (index >= argc) usage_error("missing COMMAND");
  std::string command = argv[index++];
  std::string arguments_text = index < argc ? argv[index] : "{}";
  auto arguments = core::json::parse(arguments_text);
  if (!arguments) usage_error("JSON-ARGS: " + arguments.error());

  PrintingEventSink events;
  main::AppServices services{events, settings};
  main::Dispatcher dispatcher(services);

  std::promise<main::Answer> answered;
  auto answer = answered.get_future();
  main::CommandCall call{command, std::move(*arguments), main::CallerWindow{"main"},
                         main::Reply([&answered](main::Answer value) { answered.set_value(std::move(value)); })};
  main::dispatch(dispatcher, std::move(call));

  // The answer is JSON text already; it goes out as it is, keys in the order the command wrote them.
  auto result = answer.get();
  if (result) finish("{\"ok\":" + *result + "}");
  finish(core::to_text(nlohmann::ordered_json{{"error", result.error()}}));
}
