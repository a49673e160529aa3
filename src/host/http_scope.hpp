// The page's HTTP scope: the origins (scheme, exact host, port) the page may fetch from. The check is
// made on the parsed address, before anything is sent, and again for every address a redirect names.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orlek::host {

struct ScopeOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port;
};

class HttpScope {
 public:
  explicit HttpScope(std::vector<ScopeOrigin> allowed);

  // The build's scope: the content server, and the code host's raw-file host over HTTPS.
  static HttpScope configured();

  // Refuses an address that does not parse, carries user information, or whose scheme, host and port
  // are not those of an allowed origin: "url not allowed on the configured scope: {url}".
  [[nodiscard]] std::expected<void, std::string> check(std::string_view url) const;

 private:
  std::vector<ScopeOrigin> allowed_;
};

}  // namespace orlek::host
