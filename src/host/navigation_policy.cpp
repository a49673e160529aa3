/*
 * Sorts a navigation request by early returns; the opener's rule is asked last.
 */
#include "host/navigation_policy.hpp"

#include "host/opener_rule.hpp"

namespace orlek::host {

NavigationVerdict decide_navigation(const NavigationRequest& request) {
  if (request.inside_origin && !request.new_window) return NavigationVerdict::load_in_window;
  const bool user_asked = request.user_gesture && (request.new_window || request.link_clicked);
  // An own-origin request gets here only as a new window, which is ignored even after a click.
  if (request.inside_origin || !user_asked || request.uri.empty()) return NavigationVerdict::ignore;
  if (!check_opener_rule(request.uri)) return NavigationVerdict::ignore;
  return NavigationVerdict::open_in_system_browser;
}

}  // namespace orlek::host
