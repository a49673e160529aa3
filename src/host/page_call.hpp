// One call from the page, as a transport hands it to the host: which page made it, the key it
// carries, the command or plugin operation, its arguments and its reply.
#pragma once

#include <string>

#include "core/json_value.hpp"
#include "main/command_call.hpp"

namespace orlek::host {

// Where a call came from, as the transport knows it: the window whose web view sent it. The web view
// does not tell which frame or document sent a message, so nothing here claims to; the key below is
// what sets the application's own page apart.
struct CallSource {
  std::string window_label;
};

struct PageCall {
  CallSource source;
  // The key of this start, which only the top frame of the application's own page is given.
  std::string key;
  // An application command ("check_file_exists"), or a plugin operation ("plugin:fs|exists").
  std::string cmd;
  core::json::Value args;
  // Answers with the value as JSON text, or with the failure text.
  main::Reply reply;
};

}  // namespace orlek::host
