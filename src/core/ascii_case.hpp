// Letter case of ASCII text: hexadecimal digests, file extensions and ids compared the way the rest of
// the program compares them, with every byte outside A-Z and a-z left as it is.
#pragma once

#include <string>
#include <string_view>

namespace orlek::core {

// "ABC..." from "abc...": ASCII letters only.
std::string to_upper_ascii(std::string_view text);
std::string to_lower_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace orlek::core
