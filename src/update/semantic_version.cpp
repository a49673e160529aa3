/*
 * Turns a version text into numbers and identifier lists, and orders two such results. Parsing
 * cuts the text from its end inwards: the build text, then the pre-release, then exactly three
 * numbers, and a bad part refuses the whole text. The comparison relies on what parsing has
 * checked, above all that numeric identifiers carry no leading zeros, so it can order them as text
 * without converting them.
 */
#include "update/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace orlek::update {
namespace {

bool is_digits(std::string_view text) {
  // all_of holds for an empty range, so the empty text needs its own test.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
  });
}

bool has_leading_zero(std::string_view digits) { return digits.size() > 1 && digits.front() == '0'; }

bool parse_number(std::string_view text, std::uint64_t& number) {
  if (!is_digits(text) || has_leading_zero(text)) return false;
  // from_chars reports a value beyond 64 bits as an error, so "18446744073709551616" is refused
  // rather than wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  return error == std::errc{} && end == text.data() + text.size();
}

// "" is one empty part, so that "1.2.3-" and "1.2.3+" are refused like "1..2".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
  const bool left_numeric = is_digits(left);
  const bool right_numeric = is_digits(right);
  if (left_numeric && right_numeric) {
    // Without leading zeros, the longer number is the larger one.
    if (left.size() != right.size()) return left.size() <=> right.size();
    // Digits of equal length sort as text just as by value: "9" against "10" is settled by length
    // above, "12" against "19" here.
    return left.compare(right) <=> 0;
  }
  if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return left.compare(right) <=> 0;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  auto refuse = [&] { return std::unexpected("\"" + std::string(text) + "\" is not a semantic version"); };
  std::string_view rest = text;
  if (rest.starts_with('v')) rest.remove_prefix(1);

  SemanticVersion version;
  // The build text is cut off first because it may itself hold a "-": in "1.0.0+a-b" the dash must
  // not open a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = std::string(rest.substr(plus + 1));
    // Leading zeros are allowed here but not in the pre-release: "1.0.0+007" parses, "1.0.0-007"
    // does not.
    if (!std::ranges::all_of(split_dots(version.build), is_identifier)) return refuse();
    rest = rest.substr(0, plus);
  }
  // Only the first "-" splits, so "1.0.0-a-b" has the single identifier "a-b".
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    for (std::string_view identifier : split_dots(rest.substr(dash + 1))) {
      if (!is_identifier(identifier) || (is_digits(identifier) && has_leading_zero(identifier))) return refuse();
      version.prerelease.emplace_back(identifier);
    }
    rest = rest.substr(0, dash);
  }
  const auto numbers = split_dots(rest);
  if (numbers.size() != 3 || !parse_number(numbers[0], version.major) || !parse_number(numbers[1], version.minor) ||
      !parse_number(numbers[2], version.patch)) {
    return refuse();
  }
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
      order != 0) {
    return order;
  }
  if (left.prerelease.empty() || right.prerelease.empty()) {
    // A release ranks above every pre-release of the same numbers.
    return right.prerelease.size() == left.prerelease.size() ? std::strong_ordering::equal
           : left.prerelease.empty()                         ? std::strong_ordering::greater
                                                             : std::strong_ordering::less;
  }
  const std::size_t shared = std::min(left.prerelease.size(), right.prerelease.size());
  for (std::size_t i = 0; i < shared; ++i) {
    if (auto order = compare_identifiers(left.prerelease[i], right.prerelease[i]); order != 0) return order;
  }
  // The shared identifiers are equal, so the length decides: "rc" ranks below "rc.1".
  return left.prerelease.size() <=> right.prerelease.size();
}

}  // namespace orlek::update
