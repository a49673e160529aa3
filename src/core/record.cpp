/*
 * Turns JSON values into text for two uses: wording a refused value in decode errors, and
 * serializing nlohmann trees. For refusals, describe_unexpected visits the value's variant,
 * handing strings to debug_quoted and doubles to float_text, so the message shows the value
 * itself; arrays and objects are named only by kind. No function here keeps state between calls.
 */
#include "core/record.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace orlek::core {
namespace detail {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned bytes keep UTF-8 sequences, 0x80 and up, from comparing as negative and being escaped
  // as control characters; they pass through unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string float_text(double number) {
  if (std::isnan(number)) return "NaN";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  // -0.0 < 0 is false, so the sign needs signbit; the digit extraction below also relies on a
  // nonzero number.
  if (number == 0) return std::signbit(number) ? "-0.0" : "0.0";
  // Shortest round-trip digits and the decimal exponent, then laid out the way ryu does.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  std::string scientific(buffer, end);
  std::string out = number < 0 ? "-" : "";
  std::size_t start = number < 0 ? 1 : 0;
  std::size_t e_at = scientific.find('e');
  std::string digits;
  for (std::size_t i = start; i < e_at; ++i) {
    if (scientific[i] != '.') digits += scientific[i];
  }
  int exponent = std::stoi(scientific.substr(e_at + 1));
  int length = static_cast<int>(digits.size());
  // 1.5 gives digits 15, exponent 0 and point 1. The point may be zero or negative: 0.00001 has
  // exponent -5 and point -4, so four zeros go between "0." and its digit.
  int point = exponent + 1;  // digits before the decimal point
  // Whole numbers below 1e16 are padded with zeros: 120 has digits 12 and point 3, giving 120.0,
  // while 1e16 has point 17 and falls through to 1e16.
  if (0 <= exponent && point <= 16 && length <= point) {
    out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
  } else if (0 < point && point <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(exponent);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
  }
  return out;
}

std::string describe_unexpected(const json::Value& value) {
  return std::visit(
      [](const auto& data) -> std::string {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>)
          return "null";
        else if constexpr (std::is_same_v<T, bool>)
          return data ? "boolean `true`" : "boolean `false`";
        else if constexpr (std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>)
          return "integer `" + std::to_string(data) + "`";
        else if constexpr (std::is_same_v<T, double>)
          return "floating point `" + float_text(data) + "`";
        else if constexpr (std::is_same_v<T, std::string>)
          return "string " + debug_quoted(data);
        else if constexpr (std::is_same_v<T, json::Array>)
          return "sequence";
        else
          return "map";
      },
      value.data);
}

}  // namespace detail

std::string to_text(const nlohmann::ordered_json& value) {
  // Indent -1 keeps everything on one line. The replace handler matters because dump's default,
  // strict, throws on invalid UTF-8.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty_text(const nlohmann::ordered_json& value) {
  return value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orlek::core
