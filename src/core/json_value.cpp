/*
 * Turns JSON text into Value trees, reads it piece by piece without a tree, and converts between
 * those trees and nlohmann's values. Reader is the recursive-descent core: it walks one index over
 * a borrowed text and returns either a value or a message with its position. parse() runs it over
 * a whole document. Cursor keeps just the text, an index and a nesting depth, and builds a
 * short-lived Reader for whitespace, strings and whole values, copying the index back after
 * success. Its callers first open an array or object, then read an item and ask for the next one
 * until the answer is false.
 */
#include "core/json_value.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>

namespace orlek::core::json {

// Null means either that this value is not an object or that the key is absent. The search runs
// from the back so that, for {"a":1,"a":2}, looking up "a" finds 2. The pointer refers into this
// value's own member list and lives no longer than it.
const Value* Value::find(std::string_view key) const {
  const Object* members = object();
  if (members == nullptr) return nullptr;
  for (auto it = members->rbegin(); it != members->rend(); ++it) {
    if (it->key == key) return &it->value;
  }
  return nullptr;
}

std::string position_suffix(std::string_view text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

namespace {

// Reader's arrays and objects and Cursor::enter all test against this limit, which keeps both ways
// of reading in agreement on how deep a text may nest. It also bounds the recursion, and so the
// stack used.
constexpr int max_depth = 128;

// A recursive-descent reader. Errors carry the offset they are reported at: "peek" errors point just
// past the offending byte, errors after consuming a byte point just past it as well, EOF errors at the
// end of the text.
class Reader {
 public:
  // A start index lets Cursor resume in the middle of a text while error positions are still
  // counted from its beginning.
  explicit Reader(std::string_view text, std::size_t index = 0) : text_(text), index_(index) {}

  [[nodiscard]] std::size_t index() const { return index_; }

  // Nesting starts at 0, so the outermost array or object is level 1. Whitespace after the value
  // is skipped before the check, which makes "1 " acceptable and "1 2" an error.
  std::expected<Value, std::string> document() {
    auto value = parse_value(0);
    if (!value) return std::unexpected(std::move(value.error()));
    skip_whitespace();
    if (index_ < text_.size()) return fail_peek("trailing characters");
    return value;
  }

  using Result = std::expected<Value, std::string>;

 private:
  std::unexpected<std::string> fail_at(std::string_view message, std::size_t offset) const {
    return std::unexpected(std::string(message) + position_suffix(text_, offset));
  }
  // The error concerns the next unread byte.
  std::unexpected<std::string> fail_peek(std::string_view message) const {
    return fail_at(message, std::min(index_ + 1, text_.size()));
  }
  // The error concerns the byte just consumed.
  std::unexpected<std::string> fail_here(std::string_view message) const { return fail_at(message, index_); }

 public:
  void skip_whitespace() {
    while (index_ < text_.size()) {
      char c = text_[index_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++index_;
    }
  }

  // An empty result marks the end of the text, so a NUL byte in the input stays distinct from it.
  // Comparisons such as peek() == ']' are simply false at the end.
  std::optional<char> peek() const {
    if (index_ < text_.size()) return text_[index_];
    return std::nullopt;
  }

 private:
  // Must be called right after the value's last byte is taken and before any whitespace is
  // skipped, since the current index becomes the end offset. For " 42 " the value gets begin 1 and
  // end 3.
  Result finish(Value value) const {
    value.end = index_;
    return value;
  }

 public:
  // The depth is that of the enclosing container; parse_value_here adds one when it meets a
  // bracket or brace. The begin offset is taken after the whitespace, so it names the first byte
  // of the value itself.
  Result parse_value(int depth) {
    skip_whitespace();
    std::size_t begin = index_;
    auto value = parse_value_here(depth);
    if (value) value->begin = begin;
    return value;
  }

 private:
  Result parse_value_here(int depth) {
    auto next = peek();
    if (!next) return fail_peek("EOF while parsing a value");
    switch (*next) {
      case 'n':
        return parse_literal("null", Value{nullptr});
      case 't':
        return parse_literal("true", Value{true});
      case 'f':
        return parse_literal("false", Value{false});
      case '"': {
        auto text = parse_string();
        if (!text) return std::unexpected(std::move(text.error()));
        return finish(Value{std::move(*text)});
      }
      case '[':
        return parse_array(depth + 1);
      case '{':
        return parse_object(depth + 1);
      default:
        if (*next == '-' || (*next >= '0' && *next <= '9')) return parse_number();
        return fail_peek("expected value");
    }
  }

  // Compares byte by byte and takes each byte before testing it, which is why a mismatch uses
  // fail_here. The word may be followed directly by other text: "nullx" passes here and is refused
  // by whoever reads the next byte.
  Result parse_literal(std::string_view word, Value value) {
    for (char expected : word) {
      if (index_ >= text_.size()) return fail_peek("EOF while parsing a value");
      char actual = text_[index_++];
      if (actual != expected) return fail_here("expected ident");
    }
    return finish(std::move(value));
  }

  // First walks the JSON grammar to find where the literal ends, then hands exactly that range to
  // std::from_chars. The walk is needed because from_chars on its own would take forms JSON
  // forbids, such as 01.
  Result parse_number() {
    std::size_t start = index_;
    bool negative = false;
    if (text_[index_] == '-') {
      negative = true;
      ++index_;
    }
    auto first = peek();
    if (!first) return fail_peek("EOF while parsing a value");
    if (*first == '0') {
      ++index_;
      // A leading zero must stand alone: 0 and 0.5 pass, 01 is refused.
      if (auto after = peek(); after && *after >= '0' && *after <= '9') return fail_peek("invalid number");
    } else if (*first >= '1' && *first <= '9') {
      while (auto digit = peek()) {
        if (*digit < '0' || *digit > '9') break;
        ++index_;
      }
    } else {
      return fail_peek("invalid number");
    }
    bool is_float = false;
    if (peek() == '.') {
      is_float = true;
      ++index_;
      bool digits = false;
      while (auto digit = peek()) {
        if (*digit < '0' || *digit > '9') break;
        digits = true;
        ++index_;
      }
      if (!digits) return peek() ? fail_peek("invalid number") : fail_peek("EOF while parsing a value");
    }
    if (auto e = peek(); e == 'e' || e == 'E') {
      is_float = true;
      ++index_;
      if (auto sign = peek(); sign == '+' || sign == '-') ++index_;
      bool digits = false;
      while (auto digit = peek()) {
        if (*digit < '0' || *digit > '9') break;
        digits = true;
        ++index_;
      }
      if (!digits) return peek() ? fail_peek("invalid number") : fail_peek("EOF while parsing a value");
    }
    std::string_view literal = text_.substr(start, index_ - start);
    const char* begin = literal.data();
    const char* stop = literal.data() + literal.size();
    // The kind depends on how the number is written: 7 becomes uint64, -7 becomes int64, and 7.0
    // or 7e0 becomes double. 18446744073709551615 still fits uint64; one more fails the conversion
    // and falls through to the double below.
    if (!is_float) {
      if (negative) {
        std::int64_t number = 0;
        if (std::from_chars(begin, stop, number).ec == std::errc{}) return finish(Value{number});
      } else {
        std::uint64_t number = 0;
        if (std::from_chars(begin, stop, number).ec == std::errc{}) return finish(Value{number});
      }
      // Integers beyond 64 bits are read as floating point, as most JSON readers do.
    }
    double number = 0;
    auto [ptr, ec] = std::from_chars(begin, stop, number);
    // from_chars reports the same code for both ends of the range, so the sign in the exponent
    // decides: 1e-400 becomes 0.0, -1e-400 becomes -0.0, and 1e400 is an error.
    if (ec == std::errc::result_out_of_range) {
      // Too small to represent reads as zero; too large is refused.
      auto exponent_at = literal.find_first_of("eE");
      bool underflow =
          exponent_at != std::string_view::npos && literal.substr(exponent_at).find('-') != std::string_view::npos;
      if (underflow) return finish(Value{negative ? -0.0 : 0.0});
      return fail_here("number out of range");
    }
    if (ec != std::errc{} || ptr != stop || !std::isfinite(number)) return fail_here("number out of range");
    return finish(Value{number});
  }

  std::expected<unsigned, std::string> parse_hex4() {
    if (text_.size() - index_ < 4) {
      index_ = text_.size();
      return fail_peek("EOF while parsing a string");
    }
    unsigned code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[index_++];
      code <<= 4;
      if (c >= '0' && c <= '9')
        code |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        code |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        code |= unsigned(c - 'A' + 10);
      else
        return fail_here("invalid escape");
    }
    return code;
  }

  // Expects a code of at most 0x10FFFF that is not a surrogate; parse_string has sorted those out
  // before calling. For 0xE9 the two-byte branch writes 0xC0 | 3 and 0x80 | 0x29, giving C3 A9.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += char(code);
    } else if (code < 0x800) {
      out += char(0xC0 | (code >> 6));
      out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += char(0xE0 | (code >> 12));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    } else {
      out += char(0xF0 | (code >> 18));
      out += char(0x80 | ((code >> 12) & 0x3F));
      out += char(0x80 | ((code >> 6) & 0x3F));
      out += char(0x80 | (code & 0x3F));
    }
  }

  // Length of the UTF-8 sequence starting at `index_`, or 0 when it is not well formed.
  std::size_t utf8_length() const {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[i]); };
    unsigned char lead = byte(index_);
    // Lead bytes below 0xC2 are continuation bytes or could only begin an overlong two-byte form,
    // and those from 0xF5 up would lie beyond U+10FFFF. ASCII would also yield 0 here, so the
    // caller handles it beforehand.
    std::size_t length = lead < 0xC2 ? 0 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : lead < 0xF5 ? 4 : 0;
    if (length == 0 || index_ + length > text_.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
      if ((byte(index_ + i) & 0xC0) != 0x80) return 0;
    }
    // A length of at least 2 is established by now, so this byte exists. The lead alone does not
    // settle these four cases: ED 9F BF is U+D7FF and valid, while ED A0 80 would be U+D800.
    unsigned second = byte(index_ + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;   // overlong
    if (lead == 0xED && second >= 0xA0) return 0;  // surrogate
    if (lead == 0xF0 && second < 0x90) return 0;   // overlong
    if (lead == 0xF4 && second >= 0x90) return 0;  // beyond U+10FFFF
    return length;
  }

  // A byte that stands for itself inside a string.
  static bool is_plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

 public:
  // The index must stand on the opening quote, which is skipped without a check; callers look at
  // it first. The result is the decoded text without quotes, and the index ends just past the
  // closing quote.
  std::expected<std::string, std::string> parse_string() {
    ++index_;  // opening quote
    std::string out;
    while (true) {
      if (index_ >= text_.size()) return fail_peek("EOF while parsing a string");
      // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative and
      // be mistaken for a control character below.
      auto c = static_cast<unsigned char>(text_[index_]);
      if (c == '"') {
        ++index_;
        return out;
      }
      if (c < 0x20) {
        ++index_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        ++index_;
        if (index_ >= text_.size()) return fail_peek("EOF while parsing a string");
        char escape = text_[index_++];
        switch (escape) {
          case '"':
            out += '"';
            break;
          case '\\':
            out += '\\';
            break;
          case '/':
            out += '/';
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            auto code = parse_hex4();
            if (!code) return std::unexpected(std::move(code.error()));
            if (*code >= 0xDC00 && *code <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            if (*code >= 0xD800 && *code <= 0xDBFF) {
              // Near the end of the text substr gives a shorter view, which simply compares
              // unequal, so no separate length check is needed.
              if (text_.substr(index_, 2) != "\\u") {
                return fail_here("lone leading surrogate in hex escape");
              }
              index_ += 2;
              auto low = parse_hex4();
              if (!low) return std::unexpected(std::move(low.error()));
              if (*low < 0xDC00 || *low > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
              *code = 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
            }
            append_utf8(out, *code);
            break;
          }
          default:
            return fail_here("invalid escape");
        }
        continue;
      }
      if (c < 0x80) {
        // A run of plain ASCII is appended at once: one allocation for a whole digest or path instead
        // of the string growing byte by byte.
        std::size_t run_end = index_ + 1;
        while (run_end < text_.size() && is_plain_ascii(static_cast<unsigned char>(text_[run_end]))) ++run_end;
        // The first byte of the run needs no second look: quote, backslash, control characters and
        // non-ASCII have been handled by this point. The byte that stopped the run is judged by
        // the next turn of the loop.
        out.append(text_.substr(index_, run_end - index_));
        index_ = run_end;
        continue;
      }
      std::size_t length = utf8_length();
      if (length == 0) {
        // Stepping over the bad lead byte first makes the error point just past it.
        ++index_;
        return fail_here("invalid unicode code point");
      }
      out.append(text_.substr(index_, length));
      index_ += length;
    }
  }

 private:
  // The depth passed in is this array's own level, so 128 nested levels are read and the 129th is
  // refused before its bracket is taken.
  Result parse_array(int depth) {
    if (depth > max_depth) return fail_peek("recursion limit exceeded");
    ++index_;  // [
    Array items;
    skip_whitespace();
    // The empty list is settled before the loop, so inside the loop an element is required each
    // time round.
    if (peek() == ']') {
      ++index_;
      return finish(Value{std::move(items)});
    }
    while (true) {
      auto item = parse_value(depth);
      if (!item) return item;
      items.push_back(std::move(*item));
      skip_whitespace();
      auto next = peek();
      if (!next) return fail_peek("EOF while parsing a list");
      if (*next == ']') {
        ++index_;
        return finish(Value{std::move(items)});
      }
      if (*next != ',') return fail_peek("expected `,` or `]`");
      ++index_;
      skip_whitespace();
      // Without this check the next turn would meet the bracket in parse_value and report
      // "expected value" instead.
      if (peek() == ']') return fail_peek("trailing comma");
    }
  }

  Result parse_object(int depth) {
    if (depth > max_depth) return fail_peek("recursion limit exceeded");
    ++index_;  // {
    Object members;
    skip_whitespace();
    // Holds the byte where a key should begin, here for the first member and refreshed after each
    // comma for the following ones.
    auto next = peek();
    if (next == '}') {
      ++index_;
      return finish(Value{std::move(members)});
    }
    // Records have a handful of keys: room for them at once spares the small growth steps, which in a
    // list of thousands of records are most of the reader's allocations.
    members.reserve(4);
    while (true) {
      if (!next) return fail_peek(members.empty() ? "EOF while parsing an object" : "EOF while parsing a value");
      if (*next != '"') return fail_peek("key must be a string");
      auto key = parse_string();
      if (!key) return std::unexpected(std::move(key.error()));
      // Taken before whitespace is skipped, so it stays on the closing quote even when blanks
      // stand before the colon.
      std::size_t key_end = index_;
      skip_whitespace();
      auto colon = peek();
      if (!colon) return fail_peek("EOF while parsing an object");
      if (*colon != ':') return fail_peek("expected `:`");
      ++index_;
      auto value = parse_value(depth);
      if (!value) return value;
      // Repeated keys are appended like others, with no lookup, which leaves the decision about
      // duplicates to the code that uses the object.
      members.push_back(Member{std::move(*key), key_end, std::move(*value)});
      skip_whitespace();
      auto after = peek();
      if (!after) return fail_peek("EOF while parsing an object");
      if (*after == '}') {
        ++index_;
        return finish(Value{std::move(members)});
      }
      if (*after != ',') return fail_peek("expected `,` or `}`");
      ++index_;
      skip_whitespace();
      next = peek();
      if (next == '}') return fail_peek("trailing comma");
    }
  }

  // A view, not a copy: the text must outlive the reader. Returned values own their strings and do
  // not depend on it.
  std::string_view text_;
  // Never exceeds the text's size, which the subtraction in parse_hex4 and the substr calls rely
  // on.
  std::size_t index_ = 0;
};

// A template because nlohmann::json and ordered_json are distinct types with the same interface.
// Offsets stay 0, since there is no source text to point into.
template <class Json>
Value from_any(const Json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return Value{nullptr};
    case nlohmann::json::value_t::boolean:
      return Value{value.template get<bool>()};
    case nlohmann::json::value_t::number_unsigned:
      return Value{value.template get<std::uint64_t>()};
    case nlohmann::json::value_t::number_integer: {
      auto number = value.template get<std::int64_t>();
      // nlohmann may hold a non-negative number as signed, for instance one built from an int.
      // Moving it to uint64 gives 5 the same alternative here as when parse() reads it from text.
      if (number >= 0) return Value{static_cast<std::uint64_t>(number)};
      return Value{number};
    }
    case nlohmann::json::value_t::number_float:
      return Value{value.template get<double>()};
    case nlohmann::json::value_t::string:
      return Value{value.template get<std::string>()};
    case nlohmann::json::value_t::binary: {
      Array bytes;
      // JSON has no binary kind, so the bytes become a list of integers from 0 to 255; a binary
      // subtype is not carried over.
      for (auto byte : value.get_binary()) bytes.push_back(Value{std::uint64_t{byte}});
      return Value{std::move(bytes)};
    }
    case nlohmann::json::value_t::array: {
      Array items;
      for (const auto& item : value) items.push_back(from_any(item));
      return Value{std::move(items)};
    }
    case nlohmann::json::value_t::object: {
      Object members;
      for (const auto& [key, item] : value.items()) members.push_back(Member{key, 0, from_any(item)});
      return Value{std::move(members)};
    }
  }
  return Value{nullptr};
}

}  // namespace

std::expected<Value, std::string> parse(std::string_view text) { return Reader(text).document(); }

// Moves the cursor over whitespace but leaves the byte itself, so calling it repeatedly is
// harmless. A NUL byte in the text gives the same answer as the end; at_end compares the index to
// tell them apart.
char Cursor::next() {
  Reader reader(text_, index_);
  reader.skip_whitespace();
  index_ = reader.index();
  return index_ < text_.size() ? text_[index_] : '\0';
}

bool Cursor::at_end() {
  next();
  return index_ == text_.size();
}

// The index is copied back only on success, so after a failure the cursor still stands where the
// string should begin.
std::optional<std::string> Cursor::string() {
  if (next() != '"') return std::nullopt;
  Reader reader(text_, index_);
  auto text = reader.parse_string();
  if (!text) return std::nullopt;
  index_ = reader.index();
  return std::move(*text);
}

std::optional<Value> Cursor::value() {
  Reader reader(text_, index_);
  // Passing the current depth makes containers inside this value count on top of those the cursor
  // has already entered, so the limit is the same as for parse().
  auto parsed = reader.parse_value(depth_);
  if (!parsed) return std::nullopt;
  index_ = reader.index();
  return std::move(*parsed);
}

// Three answers: nothing when the bracket is missing or the limit is reached, false when the
// container was empty and is already closed, true when it stays open. Only the last leaves the
// depth raised, to be lowered by after_item.
std::optional<bool> Cursor::enter(char open, char close) {
  if (next() != open || depth_ + 1 > max_depth) return std::nullopt;
  ++index_;
  ++depth_;
  if (next() == close) {
    ++index_;
    --depth_;
    return false;
  }
  return true;
}

// Counts commas at the current level and adds one. Standing just after the first bracket of
// [1,[2,3],"a,b"], it counts two commas, skips those in the nested list and the string, and
// answers 3. The cursor does not move, but each call may scan far ahead, up to the end of the
// text.
std::size_t Cursor::elements_ahead() const {
  std::size_t separators = 0;
  int depth = 0;
  for (std::size_t i = index_; i < text_.size(); ++i) {
    switch (text_[i]) {
      case '"':
        // To the closing quote: the next quote that an even number of backslashes precedes.
        while (true) {
          // The backslash count below cannot run past the start, because it stops at the latest at
          // the quote the search began from. In "a\"b" the first quote found has one backslash
          // before it, so the search continues from there.
          const void* quote = std::memchr(text_.data() + i + 1, '"', text_.size() - i - 1);
          if (quote == nullptr) return separators + 1;
          const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(quote) - text_.data());
          std::size_t backslashes = 0;
          while (text_[at - 1 - backslashes] == '\\') ++backslashes;
          i = at;
          if (backslashes % 2 == 0) break;
        }
        break;
      case '[':
      case '{':
        ++depth;
        break;
      case ']':
      case '}':
        // A closing bracket at depth 0 belongs to the array being counted, so the scan ends there.
        // The kind of bracket is not compared.
        if (depth == 0) return separators + 1;
        --depth;
        break;
      case ',':
        if (depth == 0) ++separators;
        break;
      default:
        break;
    }
  }
  return separators + 1;
}

// Closing the container undoes the depth added by enter. After a comma, the whitespace is skipped
// too, leaving the cursor on the first byte of the next item.
std::optional<bool> Cursor::after_item(char close) {
  char c = next();
  if (c == close && index_ < text_.size()) {
    ++index_;
    --depth_;
    return false;
  }
  if (c != ',' || index_ == text_.size()) return std::nullopt;
  ++index_;
  if (next() == close) return std::nullopt;  // a trailing comma
  return true;
}

// The key is assigned only once the colon has been taken, so a failure leaves the caller's string
// as it was.
bool Cursor::member_key(std::string& key) {
  auto text = string();
  if (!text || next() != ':') return false;
  ++index_;
  key = std::move(*text);
  return true;
}

std::optional<bool> Cursor::begin_array() { return enter('[', ']'); }

std::optional<bool> Cursor::next_element() { return after_item(']'); }

std::optional<bool> Cursor::begin_object(std::string& key) {
  auto more = enter('{', '}');
  // Passes on both a failure and the end of the object; in either case there is no key to read and
  // the caller's string is untouched.
  if (!more || !*more) return more;
  if (!member_key(key)) return std::nullopt;
  return true;
}

std::optional<bool> Cursor::next_member(std::string& key) {
  auto more = after_item('}');
  if (!more || !*more) return more;
  if (!member_key(key)) return std::nullopt;
  return true;
}

nlohmann::json to_nlohmann(const Value& value) {
  return std::visit(
      [](const auto& data) -> nlohmann::json {
        using T = std::decay_t<decltype(data)>;
        if constexpr (std::is_same_v<T, Array>) {
          nlohmann::json items = nlohmann::json::array();
          for (const auto& item : data) items.push_back(to_nlohmann(item));
          return items;
        } else if constexpr (std::is_same_v<T, Object>) {
          nlohmann::json members = nlohmann::json::object();
          // Assigning through the key is what lets a later duplicate replace an earlier one.
          // nlohmann::json sorts its keys by default, so document order is lost here, as are the
          // offsets.
          for (const auto& member : data) members[member.key] = to_nlohmann(member.value);
          return members;
        } else {
          // Null, booleans, the three number kinds and strings go to nlohmann's matching
          // constructors, so an unsigned integer stays unsigned and 7.0 stays floating point.
          return nlohmann::json(data);
        }
      },
      value.data);
}

Value from_nlohmann(const nlohmann::json& value) { return from_any(value); }
Value from_nlohmann(const nlohmann::ordered_json& value) { return from_any(value); }

}  // namespace orlek::core::json
