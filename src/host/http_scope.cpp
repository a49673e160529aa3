/*
 * Decides whether an address belongs to one of the allowed origins. The constructor lowers scheme
 * and host once, so that check can compare with plain equality.
 */
#include "host/http_scope.hpp"

#include "config/application.hpp"
#include "core/sha256.hpp"
#include "host/address.hpp"

namespace orlek::host {

HttpScope::HttpScope(std::vector<ScopeOrigin> allowed) : allowed_(std::move(allowed)) {
  for (auto& origin : allowed_) {
    origin.scheme = core::to_lower_ascii(origin.scheme);
    origin.host = core::to_lower_ascii(origin.host);
  }
}

HttpScope HttpScope::configured() {
  std::vector<ScopeOrigin> allowed;
  for (const auto& entry : config::http_scope) {
    allowed.push_back({std::string(entry.scheme), std::string(entry.host), entry.port});
  }
  return HttpScope(std::move(allowed));
}

std::expected<void, std::string> HttpScope::check(std::string_view url) const {
  const auto refused = [&] { return std::unexpected("url not allowed on the configured scope: " + std::string(url)); };
  auto parsed = parse_address(url);
  // User information is refused even when the host is allowed.
  if (!parsed || parsed->has_user_info) return refused();
  for (const auto& origin : allowed_) {
    // All three parts must match: an origin allowed on port 443 does not admit the same host on
    // 8443. An empty list refuses everything.
    if (parsed->scheme == origin.scheme && parsed->host == origin.host && parsed->port == origin.port) return {};
  }
  return refused();
}

}  // namespace orlek::host
