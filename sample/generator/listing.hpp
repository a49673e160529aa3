// Bytes from a commented hexadecimal listing, the form in which the sample game's executable is kept:
// pairs of hexadecimal digits separated by blanks, and "#" starting a comment to the end of its line.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orlek::sample {

std::expected<std::string, std::string> bytes_from_listing(std::string_view listing);

}  // namespace orlek::sample
