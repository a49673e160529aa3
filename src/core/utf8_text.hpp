// UTF-8 checks for the text the system hands over as bytes (environment variables, volume labels).
#pragma once

#include <string>
#include <string_view>

namespace orlek::core {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The text with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view bytes);

}  // namespace orlek::core
