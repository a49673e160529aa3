// What the window does with a navigation the page starts: a page of the application's own origin is
// loaded in the window; anything else is never loaded there, and is handed to the system browser only
// when the user asked for it (a link clicked, or a new window asked for, with a real click or key
// press behind it) and the address passes the opener's rule. A link that a script clicks, or a window
// a script opens, without the user's gesture therefore opens nothing outside.
#pragma once

#include <string_view>

namespace orlek::host {

struct NavigationRequest {
  std::string_view uri;  // empty when the request has none
  bool inside_origin = false;
  bool new_window = false;    // the page asked for a window of its own (target="_blank", window.open)
  bool link_clicked = false;  // a navigation of the window through a link
  bool user_gesture = false;  // the user's own click or key press started it
};

enum class NavigationVerdict { load_in_window, ignore, open_in_system_browser };

[[nodiscard]] NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace orlek::host
