// Where every call of the page goes. A call is accepted only from the capability's window and only
// when it carries this start's key, which the host gives to the top frame of the application's own
// page alone (a frame inside it, or another page, never has it). Plugin operations
// ("plugin:{name}|{operation}") must be granted by the capability and go to their plugin; every other
// name goes to the application's command dispatcher, which refuses names it does not know.
//
// The router knows no transport: the web view's backend and test transports hand it calls alike.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/capability.hpp"
#include "host/page_call.hpp"
#include "host/page_plugin.hpp"
#include "main/command_call.hpp"

namespace orlek::host {

class CallRouter {
 public:
  using CommandSink = std::function<void(main::CommandCall)>;

  CallRouter(std::string key, Capability capability, CommandSink commands,
             std::vector<std::unique_ptr<PagePlugin>> plugins);

  // Answers the call's reply exactly once, now or later, from any thread.
  void route(PageCall call);

  [[nodiscard]] const std::string& key() const { return key_; }

 private:
  PagePlugin* find_plugin(std::string_view name) const;

  std::string key_;
  Capability capability_;
  CommandSink commands_;
  std::vector<std::unique_ptr<PagePlugin>> plugins_;
};

// A fresh random key for one start: 32 hexadecimal digits.
std::string make_call_key();

}  // namespace orlek::host
