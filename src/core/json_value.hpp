// JSON values as the record layer reads them.
//
// Unlike nlohmann's DOM this keeps every member of an object, in document order, including a key that
// appears twice: records refuse such a key, maps let the later one win, and only the decoder knows
// which of the two a value is. Numbers keep the kind they were written as (non-negative integer,
// negative integer, floating point), because decoding refuses a fraction where an integer belongs.
// Each value remembers where it stands in its source text, so errors found while decoding a
// document can say where they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace orlek::core::json {

struct Value;
struct Member;

using Array = std::vector<Value>;
using Object = std::vector<Member>;

struct Value {
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;
  // Offsets of the value's first byte and just past its last byte in the text it was parsed from;
  // 0 for values built in code.
  std::size_t begin = 0;
  std::size_t end = 0;

  [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(data); }
  [[nodiscard]] const Object* object() const { return std::get_if<Object>(&data); }
  [[nodiscard]] const Array* array() const { return std::get_if<Array>(&data); }
  // The last member with this key, as a map reads an object; null when the key is absent.
  [[nodiscard]] const Value* find(std::string_view key) const;
  // The same member, for a caller that takes the value out of a tree it owns.
  [[nodiscard]] Value* find(std::string_view key) {
    return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
  }
};

struct Member {
  std::string key;
  // Offset just past the key's closing quote.
  std::size_t key_end = 0;
  Value value;
};

// Parses one JSON document. Whitespace may surround the value; anything else after it is refused.
// Failure texts read like "expected `,` or `}` at line 3 column 7".
std::expected<Value, std::string> parse(std::string_view text);

// Reads one document piece by piece, for decoders that build their values straight from the text
// instead of from a tree of it. It accepts exactly what parse() accepts (the same lexical rules, the
// same nesting limit), but carries no failure texts: every step answers only whether the text holds
// what it asked for, and a caller that meets a failure reads the document again with parse() to learn
// what is wrong and where. Whitespace before a token is skipped by the step that reads the token.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // The next byte after whitespace, without taking it; '\0' at the end of the text.
  char next();
  // Whether only whitespace is left.
  bool at_end();
  // Takes a string (the next byte must be its quote).
  std::optional<std::string> string();
  // Takes one whole value of any kind, nested as deep as the limit allows from here.
  std::optional<Value> value();

  // Takes `[` and answers whether an element follows (false: the list was empty and `]` is taken).
  std::optional<bool> begin_array();
  // Right after begin_array answered true: how many elements the array holds, from a quick look ahead
  // that knows strings and nesting and checks nothing else. Exact for a well-formed array, and only a
  // hint for the room a decoder makes: the elements are still read and checked one by one.
  [[nodiscard]] std::size_t elements_ahead() const;
  // After an element: takes `,` and answers true when another element follows, or takes `]` and
  // answers false.
  std::optional<bool> next_element();
  // Takes `{` and the first key with its colon into `key`; false when the object was empty.
  std::optional<bool> begin_object(std::string& key);
  // After a member's value: takes `,` and the next key with its colon, or takes `}` and answers false.
  std::optional<bool> next_member(std::string& key);

 private:
  std::optional<bool> enter(char open, char close);
  std::optional<bool> after_item(char close);
  bool member_key(std::string& key);

  std::string_view text_;
  std::size_t index_ = 0;
  int depth_ = 0;
};

// " at line L column C" for an offset into `text`: lines count from 1, the column is the number of bytes
// of that line up to the offset.
std::string position_suffix(std::string_view text, std::size_t offset);

// Conversions to and from nlohmann's values; a key given twice keeps its later value.
nlohmann::json to_nlohmann(const Value& value);
Value from_nlohmann(const nlohmann::json& value);
Value from_nlohmann(const nlohmann::ordered_json& value);

}  // namespace orlek::core::json
