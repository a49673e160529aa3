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

// " at line L column C" for an offset into `text`: lines count from 1, the column is the number of bytes
// of that line up to the offset.
std::string position_suffix(std::string_view text, std::size_t offset);

// Conversions to and from nlohmann's values; a key given twice keeps its later value.
nlohmann::json to_nlohmann(const Value& value);
Value from_nlohmann(const nlohmann::json& value);
Value from_nlohmann(const nlohmann::ordered_json& value);

}  // namespace orlek::core::json
