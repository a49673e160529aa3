// The page's side of the host, as texts: the bridge script a backend installs in the application's
// own top frame, the message each call arrives as, and the answer that settles the page's promise. It
// knows no transport: a backend only moves these texts over its channel, and tests write and read
// them directly.
//
// A call arrives as {"cmd": name, "args": arguments, "key": this start's key}; its answer goes back as
// {"ok": value} or {"err": failure text}. An event reaches the page as the arguments of the bridge's
// delivery function (`deliver_event_body`), never pasted into script text.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/page_call.hpp"
#include "main/command_call.hpp"

namespace orlek::host {

// The bridge script for this start's key, which it keeps in a closure. It offers the page
// `window.__ORLEK_HOST__` with `invoke` (a promise of the value that rejects with the failure text) and
// one event handler. `channel` is a script expression for the transport's channel object, read once
// when the script is installed: its `postMessage(text)` carries one call message and answers a promise
// of the answer's text.
std::string bridge_script(std::string_view call_key, std::string_view channel);

// The body of a script function whose parameters `name` and `payload` (the payload as JSON text) are
// one event for the page.
inline constexpr std::string_view deliver_event_body =
    "const host = window.__ORLEK_HOST__; if (host) host.deliverEvent(name, payload);";

// The answer as the bridge script reads it.
std::string answer_envelope(const main::Answer& answer);

// Carries one answer's envelope back to the page call it belongs to; called once, from any thread.
using SendAnswer = std::function<void(std::string envelope)>;

// Takes one message of the page: decodes it into a call from `source`, whose reply gives its envelope
// to `send_answer`, and hands the call to `handler`. A message that is no call (not a JSON object with
// a text `cmd`) is answered at once with a failure and reaches no handler; with no handler set, the
// dropped call answers with its reply's own failure.
void receive_call_message(std::string_view message, CallSource source, SendAnswer send_answer,
                          const std::function<void(PageCall)>& handler);

}  // namespace orlek::host
