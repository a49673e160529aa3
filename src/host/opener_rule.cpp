#include "host/opener_rule.hpp"

#include <array>
#include <cstdint>

#include "core/utf8_text.hpp"
#include "host/address.hpp"

namespace orlek::host {
namespace {

bool is_word_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The code points of well-formed UTF-8, one after another.
class CodePoints {
 public:
  explicit CodePoints(std::string_view text) : text_(text) {}

  bool next(std::uint32_t& point) {
    if (at_ >= text_.size()) return false;
    const auto lead = static_cast<unsigned char>(text_[at_]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    point = length == 1 ? lead : lead & (0xFFu >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) point = (point << 6) | (static_cast<unsigned char>(text_[at_ + i]) & 0x3F);
    at_ += length;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

// C0 and C1 controls, DEL, and every character Unicode counts as white space (with the byte order mark
// and the Mongolian vowel separator, which a handler may drop as silently as a space).
bool is_control_or_space(std::uint32_t point) {
  static constexpr std::array<std::uint32_t, 8> spaces{0x1680, 0x180E, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF};
  if (point <= 0x20 || (point >= 0x7F && point <= 0xA0)) return true;
  if (point >= 0x2000 && point <= 0x200A) return true;
  for (const auto space : spaces) {
    if (point == space) return true;
  }
  return false;
}

bool holds_control_or_space(std::string_view url) {
  CodePoints points(url);
  for (std::uint32_t point = 0; points.next(point);) {
    if (is_control_or_space(point)) return true;
  }
  return false;
}

bool follows_the_rule(std::string_view url) {
  if (url.empty() || !core::is_valid_utf8(url) || holds_control_or_space(url)) return false;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const auto scheme = url.substr(0, colon);
  const auto rest = url.substr(colon + 1);
  if (scheme == "mailto" || scheme == "tel") return !rest.empty() && is_word_character(rest.front());
  if (scheme != "http" && scheme != "https") return false;
  if (!rest.starts_with("//") || rest.size() < 3 || !is_word_character(rest[2])) return false;
  // The parser has the last word on the rest: the host, the port and what may stand where.
  auto parsed = parse_address(url);
  return parsed && parsed->scheme == scheme;
}

}  // namespace

std::expected<void, std::string> check_opener_rule(std::string_view url) {
  if (follows_the_rule(url)) return {};
  return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace orlek::host
