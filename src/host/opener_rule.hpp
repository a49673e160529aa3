// The opener's rule: which addresses the page may hand to the system's default handler.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orlek::host {

// An address is taken apart before it is judged: its scheme must be one of "mailto", "tel", "http" and
// "https", written in lower case; "mailto:" and "tel:" are followed by a word character, and a web
// address by "//" and a host that parses, beginning with a word character. An address holding a
// control character or white space anywhere (a line break would hand the handler a second address),
// or bytes that are no UTF-8, is refused whole. Anything else (file:, javascript:, a program path) is
// refused with "Not allowed to open url {url}".
std::expected<void, std::string> check_opener_rule(std::string_view url);

}  // namespace orlek::host
