// The web-view engine contract. One backend implements it per platform (GTK/WebKitGTK here); the call
// routing, the capability and scope checks and the plugins use only this contract, so another backend
// or a test transport can take the backend's place.
//
// A backend shows the configured window with the embedded interface under the application's origin,
// hands every call of the page to one call handler (a `PageCall` with its source filled in) and gives
// the answers back, delivers events to the page as function arguments in the order they were sent,
// keeps navigation inside the application's origin, and offers the window controls and the opening of
// addresses with the system's handler. What travels between the page and the backend is text, as
// host/page_wire.hpp writes and reads it; the backend only carries it.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "host/page_call.hpp"
#include "main/startup.hpp"

namespace orlek::host {

class WebHost : public main::ApplicationHandle {
 public:
  // Work for the window's thread.
  using Task = std::move_only_function<void()>;

  // Receives every call of the page, on the window's thread. Set before `run`.
  virtual void set_call_handler(std::function<void(PageCall)> handler) = 0;
  // Called on the window's thread whenever a page starts loading in the window (also a reload). Set
  // before `run`.
  virtual void set_page_load_handler(std::function<void()> handler) = 0;

  // Creates the window and its web view, loads the page, calls `on_ready` once the loop runs and the
  // window exists, and runs the loop until the last window has closed. Fails, without calling
  // `on_ready`, when the window cannot be created. Called once, on the window's thread.
  virtual std::expected<void, std::string> run(std::function<void()> on_ready) = 0;

  // Runs `task` on the window's thread, after every task dispatched before it. Callable from any thread.
  virtual void dispatch(Task task) = 0;

  // The window operations and event delivery may be called from any thread; the backend carries
  // them over to its own. An operation on a window that does not exist does nothing.
  virtual void minimize(std::string_view label) = 0;
  virtual void close(std::string_view label) = 0;
  // Moves the window with the pointer while its button stays pressed.
  virtual void start_dragging(std::string_view label) = 0;
  // Opens the address with the system's default handler (the caller has checked the opener rule).
  virtual std::expected<void, std::string> open_external(std::string_view url) = 0;
  // Delivers one event to the page of the window: `payload_json` is the payload as JSON text.
  virtual void send_event(std::string_view label, std::string name, std::string payload_json) = 0;
};

}  // namespace orlek::host
