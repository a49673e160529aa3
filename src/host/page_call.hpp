// One call from the page, as a transport hands it to the host: which page made it, the key it
// carries, the command or plugin operation, its arguments and its reply.
#pragma once

#include <string>

#include "core/json_value.hpp"
#include "main/command_call.hpp"

namespace orlek::host {

// Where a call came from, as the transport knows it.
struct CallSource {
  std::string window_label;
  // The origin of the document in the window's top frame ("orlek://localhost").
  std::string origin;
  bool top_frame = false;
};

struct PageCall {
  CallSource source;
  // The key of this start, which only the application's own top-level page is given.
  std::string key;
  // An application command ("check_file_exists"), or a plugin operation ("plugin:fs|exists").
  std::string cmd;
  core::json::Value args;
  // Answers with the value as JSON text, or with the failure text.
  app::Reply reply;
};

}  // namespace orlek::host
