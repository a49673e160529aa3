// Addresses as the host's rules read them: parsed strictly (a scheme is required, none is guessed),
// the host in lower case and the port filled in from the scheme when the address names none.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace orlek::host {

struct ParsedAddress {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;  // 0 for a scheme without a known default port and none given
  bool has_user_info = false;
};

std::expected<ParsedAddress, std::string> parse_address(std::string_view url);

// "scheme://host" with ":port" when the address gave one, for the page's origin checks; empty for an
// address that does not parse.
std::string origin_of(std::string_view url);

}  // namespace orlek::host
