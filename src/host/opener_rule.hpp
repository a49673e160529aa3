// The opener's rule: which addresses the page may hand to the system's default handler.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orlek::host {

// An address must begin with "mailto:" or "tel:" or with "http://" or "https://", followed by a word
// character. Anything else (file:, javascript:, a program path) is refused with
// "Not allowed to open url {url}".
std::expected<void, std::string> check_opener_rule(std::string_view url);

}  // namespace orlek::host
