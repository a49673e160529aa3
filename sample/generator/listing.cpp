/*
 * Scans a hexadecimal listing once from left to right, collecting bytes and counting lines for the
 * error text.
 */
#include "listing.hpp"

#include <cctype>

namespace orlek::sample {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A listing of blanks and comments alone gives an empty string, not an error.
std::expected<std::string, std::string> bytes_from_listing(std::string_view listing) {
  std::string bytes;
  int line = 1;
  for (std::size_t at = 0; at < listing.size();) {
    const char c = listing[at];
    if (c == '\n') {
      ++line;
      ++at;
    } else if (c == '#') {
      while (at < listing.size() && listing[at] != '\n') ++at;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++at;
    } else {
      const int high = hex_digit(c);
      // A digit at the very end has no partner, so the pair is refused.
      const int low = at + 1 < listing.size() ? hex_digit(listing[at + 1]) : -1;
      // A pair must stand alone: "7f 45" gives two bytes, "7f45" is an error.
      const bool ends = at + 2 >= listing.size() || std::isspace(static_cast<unsigned char>(listing[at + 2])) ||
                        listing[at + 2] == '#';
      if (high < 0 || low < 0 || !ends) {
        return std::unexpected("line " + std::to_string(line) + ": expected a pair of hexadecimal digits");
      }
      bytes += static_cast<char>(high * 16 + low);
      at += 2;
    }
  }
  return bytes;
}

}  // namespace orlek::sample
