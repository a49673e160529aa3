/*
 * Changes or compares letter case by plain range checks, independent of the locale, so the bytes
 * of multi-byte UTF-8 characters pass unchanged.
 */
#include "core/ascii_case.hpp"

#include <algorithm>

namespace orlek::core {

std::string to_upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Byte by byte, without lower-cased copies: verification compares a digest per file.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Views of different length are unequal without comparing bytes; two empty views are equal.
  return std::ranges::equal(a, b, [](char x, char y) { return lower_ascii(x) == lower_ascii(y); });
}

}  // namespace orlek::core
