// Typed records read from and written to JSON: command arguments, documents and files.
//
// A record type describes its fields once, next to its declaration:
//
//   struct IntegrityFile { std::string path; std::string hash; std::uint64_t size;
//                          std::optional<bool> critical; };
//   constexpr auto describe(std::type_identity<IntegrityFile>) {
//     return core::record("IntegrityFile", core::field("path", &IntegrityFile::path), ...);
//   }
//
// Reading rules: a record is an object keyed by its fields, or an array of its values in field order;
// keys that are no field are ignored; a key given twice is refused; an optional field may be missing or
// null. Maps (std::map keyed by text) let the later of two equal keys win. The refusal texts are those
// of the common JSON readers: `invalid type: string "7777", expected i32`, ``missing field `hash` ``,
// `invalid length 3, expected struct IntegrityFile with 4 elements`; texts about a document add
// " at line L column C".
//
// Writing: a record is an object with every field in declaration order (an absent optional as null);
// free objects (nlohmann::json) keep their alphabetical key order.
#pragma once

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_value.hpp"

namespace orlek::core {

// ---- describing records -----------------------------------------------------------------------------

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  // A missing key takes the member's default value instead of being refused.
  bool defaulted = false;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member) {
  return {key, member, false};
}

template <class Record, class Member>
constexpr Field<Record, Member> defaulted_field(std::string_view key, Member Record::*member) {
  return {key, member, true};
}

template <class... Fields>
struct RecordDescription {
  std::string_view name;
  std::tuple<Fields...> fields;
};

template <class... Fields>
constexpr RecordDescription<Fields...> record(std::string_view name, Fields... fields) {
  return {name, std::tuple<Fields...>(fields...)};
}

template <class T>
concept DescribedRecord = requires {
  describe(std::type_identity<T>{});
};

// ---- decoding ---------------------------------------------------------------------------------------

// Where the value being decoded came from. A parsed document reports positions and refuses extra
// array elements as trailing characters; a value handed over whole (command arguments) has no
// positions and names the length instead.
enum class DecodeSource { document, value };

struct DecodeError {
  std::string message;
  std::size_t offset = 0;
};

namespace detail {

// How a refused value is described: `string "7777"`, `integer `-1``, `floating point `1.5``, `null`.
std::string describe_unexpected(const json::Value& value);
// Text as Rust's Debug shows it: quoted, with \" \\ \n \r \t \0 and \u{..} escapes.
std::string debug_quoted(std::string_view text);
// A floating-point number as the common JSON writers print it: 1.5, 1.0, 1e20, 1.8446744073709552e19.
std::string float_text(double number);

inline DecodeError invalid_type(const json::Value& value, std::string_view expected) {
  return {"invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected), value.end};
}
inline DecodeError invalid_value(const json::Value& value, std::string_view expected) {
  return {"invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected), value.end};
}

template <class T>
struct IntegerName;
template <>
struct IntegerName<std::uint8_t> {
  static constexpr std::string_view text = "u8";
};
template <>
struct IntegerName<std::uint16_t> {
  static constexpr std::string_view text = "u16";
};
template <>
struct IntegerName<std::uint32_t> {
  static constexpr std::string_view text = "u32";
};
template <>
struct IntegerName<std::uint64_t> {
  static constexpr std::string_view text = "u64";
};
template <>
struct IntegerName<std::int8_t> {
  static constexpr std::string_view text = "i8";
};
template <>
struct IntegerName<std::int16_t> {
  static constexpr std::string_view text = "i16";
};
template <>
struct IntegerName<std::int32_t> {
  static constexpr std::string_view text = "i32";
};
template <>
struct IntegerName<std::int64_t> {
  static constexpr std::string_view text = "i64";
};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

}  // namespace detail

template <class T>
struct Decoder;

template <class T>
std::expected<T, DecodeError> decode_as(const json::Value& value, DecodeSource source) {
  return Decoder<T>::decode(value, source);
}

// Reads a T straight from a document's text into `out` (freshly made), without a tree: the road of
// documents that are well formed. It accepts exactly what decode_as accepts on the parsed document and
// makes the same value; false means only that the text holds no such value, and the caller then
// decodes the tree to learn the refusal's text and place. Decoders with a `read` of their own build
// containers and records piece by piece; the others read their one value and decode it.
template <class T>
bool read_as(json::Cursor& cursor, T& out) {
  if constexpr (requires { Decoder<T>::read(cursor, out); }) {
    return Decoder<T>::read(cursor, out);
  } else {
    auto value = cursor.value();
    if (!value) return false;
    auto decoded = Decoder<T>::decode(*value, DecodeSource::document);
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
  }
}

template <>
struct Decoder<bool> {
  static std::expected<bool, DecodeError> decode(const json::Value& value, DecodeSource) {
    if (const bool* flag = std::get_if<bool>(&value.data)) return *flag;
    return std::unexpected(detail::invalid_type(value, "a boolean"));
  }
};

template <>
struct Decoder<std::string> {
  static std::expected<std::string, DecodeError> decode(const json::Value& value, DecodeSource) {
    if (const auto* text = std::get_if<std::string>(&value.data)) return *text;
    return std::unexpected(detail::invalid_type(value, "a string"));
  }
  static bool read(json::Cursor& cursor, std::string& out) {
    auto text = cursor.string();
    if (!text) return false;
    out = std::move(*text);
    return true;
  }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Decoder<T> {
  static std::expected<T, DecodeError> decode(const json::Value& value, DecodeSource) {
    constexpr std::string_view name = detail::IntegerName<T>::text;
    if (const auto* positive = std::get_if<std::uint64_t>(&value.data)) {
      if (*positive <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(*positive);
      return std::unexpected(detail::invalid_value(value, name));
    }
    if (const auto* negative = std::get_if<std::int64_t>(&value.data)) {
      if constexpr (std::is_signed_v<T>) {
        if (*negative >= static_cast<std::int64_t>(std::numeric_limits<T>::min())) return static_cast<T>(*negative);
      }
      return std::unexpected(detail::invalid_value(value, name));
    }
    return std::unexpected(detail::invalid_type(value, name));
  }
};

template <>
struct Decoder<double> {
  static std::expected<double, DecodeError> decode(const json::Value& value, DecodeSource) {
    if (const auto* number = std::get_if<double>(&value.data)) return *number;
    if (const auto* positive = std::get_if<std::uint64_t>(&value.data)) return static_cast<double>(*positive);
    if (const auto* negative = std::get_if<std::int64_t>(&value.data)) return static_cast<double>(*negative);
    return std::unexpected(detail::invalid_type(value, "f64"));
  }
};

// Any JSON value, kept as it is (a key given twice keeps its later value).
template <>
struct Decoder<nlohmann::json> {
  static std::expected<nlohmann::json, DecodeError> decode(const json::Value& value, DecodeSource) {
    return json::to_nlohmann(value);
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  static std::expected<std::optional<T>, DecodeError> decode(const json::Value& value, DecodeSource source) {
    if (value.is_null()) return std::optional<T>{};
    auto inner = decode_as<T>(value, source);
    if (!inner) return std::unexpected(std::move(inner.error()));
    return std::optional<T>{std::move(*inner)};
  }
  static bool read(json::Cursor& cursor, std::optional<T>& out) {
    if (cursor.next() == 'n') {
      auto value = cursor.value();
      out.reset();
      return value && value->is_null();
    }
    T inner{};
    if (!read_as(cursor, inner)) return false;
    out = std::move(inner);
    return true;
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static std::expected<std::vector<T>, DecodeError> decode(const json::Value& value, DecodeSource source) {
    const json::Array* items = value.array();
    if (items == nullptr) return std::unexpected(detail::invalid_type(value, "a sequence"));
    std::vector<T> out;
    out.reserve(items->size());
    for (const auto& item : *items) {
      auto decoded = decode_as<T>(item, source);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      out.push_back(std::move(*decoded));
    }
    return out;
  }
  static bool read(json::Cursor& cursor, std::vector<T>& out) {
    auto more = cursor.begin_array();
    // Room for every element at once (up to a bound that a document could not make the program take
    // in one piece): a list of thousands of records that grows step by step leaves each of its
    // earlier copies behind as fresh memory touched once.
    constexpr std::size_t most_reserved = (std::size_t{64} << 20) / sizeof(T);
    if (more && *more) out.reserve(std::min(cursor.elements_ahead(), most_reserved));
    while (more && *more) {
      T item{};
      if (!read_as(cursor, item)) return false;
      out.push_back(std::move(item));
      more = cursor.next_element();
    }
    return more.has_value();
  }
};

template <class T>
struct Decoder<std::map<std::string, T>> {
  static std::expected<std::map<std::string, T>, DecodeError> decode(const json::Value& value, DecodeSource source) {
    const json::Object* members = value.object();
    if (members == nullptr) return std::unexpected(detail::invalid_type(value, "a map"));
    std::map<std::string, T> out;
    for (const auto& member : *members) {
      auto decoded = decode_as<T>(member.value, source);
      if (!decoded) return std::unexpected(std::move(decoded.error()));
      out.insert_or_assign(member.key, std::move(*decoded));
    }
    return out;
  }
  static bool read(json::Cursor& cursor, std::map<std::string, T>& out) {
    std::string key;
    auto more = cursor.begin_object(key);
    while (more && *more) {
      T item{};
      if (!read_as(cursor, item)) return false;
      // Maps this program wrote come back in key order: the hint makes each such insertion constant.
      out.insert_or_assign(out.end(), std::move(key), std::move(item));
      more = cursor.next_member(key);
    }
    return more.has_value();
  }
};

template <DescribedRecord T>
struct Decoder<T> {
  static constexpr auto description = describe(std::type_identity<T>{});
  static constexpr std::size_t field_count = std::tuple_size_v<decltype(description.fields)>;

  static std::string expected_name() { return "struct " + std::string(description.name); }

  static std::expected<T, DecodeError> decode(const json::Value& value, DecodeSource source) {
    if (const json::Object* members = value.object()) return from_object(value, *members, source);
    if (const json::Array* items = value.array()) return from_array(value, *items, source);
    return std::unexpected(detail::invalid_type(value, expected_name()));
  }

  static bool read(json::Cursor& cursor, T& out) {
    char next = cursor.next();
    if (next == '{') return read_object(cursor, out);
    if (next == '[') return read_array(cursor, out);
    return false;
  }

 private:
  static bool read_object(json::Cursor& cursor, T& out) {
    bool seen[field_count > 0 ? field_count : 1] = {};
    std::string key;
    auto more = cursor.begin_object(key);
    while (more && *more) {
      bool matched = false;
      bool ok = true;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... fields) {
            (
                [&] {
                  if (!matched && fields.key == key) {
                    matched = true;
                    ok = !seen[index] && read_as(cursor, out.*(fields.member));
                    seen[index] = true;
                  }
                  ++index;
                }(),
                ...);
          },
          description.fields);
      // A key that is no field is read over all the same: the text must be well formed throughout.
      if (!matched) ok = cursor.value().has_value();
      if (!ok) return false;
      more = cursor.next_member(key);
    }
    if (!more) return false;
    bool complete = true;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                using Member = std::remove_cvref_t<decltype(out.*(fields.member))>;
                if (!seen[index] && !fields.defaulted && !detail::is_optional<Member>::value) complete = false;
                ++index;
              }(),
              ...);
        },
        description.fields);
    return complete;
  }

  static bool read_array(json::Cursor& cursor, T& out) {
    auto more = cursor.begin_array();
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                if (!more || !*more) {
                  more.reset();
                  return;
                }
                if (!read_as(cursor, out.*(fields.member))) {
                  more.reset();
                  return;
                }
                more = cursor.next_element();
              }(),
              ...);
        },
        description.fields);
    // Exactly one element per field.
    return more.has_value() && !*more;
  }

  static std::expected<T, DecodeError> from_object(const json::Value& value, const json::Object& members,
                                                   DecodeSource source) {
    T out{};
    bool seen[field_count > 0 ? field_count : 1] = {};
    for (const auto& member : members) {
      std::optional<DecodeError> error;
      bool matched = false;
      std::size_t index = 0;
      std::apply(
          [&](const auto&... fields) {
            (
                [&] {
                  if (!matched && !error && fields.key == member.key) {
                    matched = true;
                    if (seen[index]) {
                      error = DecodeError{"duplicate field `" + std::string(fields.key) + "`", member.key_end};
                      return;
                    }
                    seen[index] = true;
                    using Member = std::remove_cvref_t<decltype(out.*(fields.member))>;
                    auto decoded = decode_as<Member>(member.value, source);
                    if (!decoded)
                      error = std::move(decoded.error());
                    else
                      out.*(fields.member) = std::move(*decoded);
                  }
                  ++index;
                }(),
                ...);
          },
          description.fields);
      if (error) return std::unexpected(std::move(*error));
    }
    std::optional<DecodeError> missing;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                using Member = std::remove_cvref_t<decltype(out.*(fields.member))>;
                if (!missing && !seen[index] && !fields.defaulted && !detail::is_optional<Member>::value) {
                  missing = DecodeError{"missing field `" + std::string(fields.key) + "`", value.end};
                }
                ++index;
              }(),
              ...);
        },
        description.fields);
    if (missing) return std::unexpected(std::move(*missing));
    return out;
  }

  static std::expected<T, DecodeError> from_array(const json::Value& value, const json::Array& items,
                                                  DecodeSource source) {
    T out{};
    std::optional<DecodeError> error;
    std::size_t index = 0;
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                if (error) return;
                if (index >= items.size()) {
                  error = DecodeError{"invalid length " + std::to_string(index) + ", expected " + expected_name() +
                                          " with " + std::to_string(field_count) + " elements",
                                      value.end};
                  return;
                }
                using Member = std::remove_cvref_t<decltype(out.*(fields.member))>;
                auto decoded = decode_as<Member>(items[index], source);
                if (!decoded)
                  error = std::move(decoded.error());
                else
                  out.*(fields.member) = std::move(*decoded);
                ++index;
              }(),
              ...);
        },
        description.fields);
    if (error) return std::unexpected(std::move(*error));
    if (items.size() > field_count) {
      if (source == DecodeSource::document) {
        return std::unexpected(DecodeError{"trailing characters", items[field_count].begin + 1});
      }
      return std::unexpected(DecodeError{
          "invalid length " + std::to_string(items.size()) + ", expected fewer elements in array", value.end});
    }
    return out;
  }
};

// Decodes a value handed over whole, such as one command argument.
template <class T>
std::expected<T, std::string> decode_value(const json::Value& value) {
  auto decoded = decode_as<T>(value, DecodeSource::value);
  if (!decoded) return std::unexpected(std::move(decoded.error().message));
  return std::move(*decoded);
}

// Parses and decodes a document; every refusal names its line and column.
template <class T>
std::expected<T, std::string> decode_document(std::string_view text) {
  // A well-formed document is decoded straight from its text: no tree of it is built, and its strings
  // are made once, where they stay. Only a refusal reads the document again as a tree, which knows
  // where the fault lies and how to word it.
  {
    json::Cursor cursor(text);
    T out{};
    if (read_as(cursor, out) && cursor.at_end()) return out;
  }
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto decoded = decode_as<T>(*parsed, DecodeSource::document);
  if (!decoded) return std::unexpected(decoded.error().message + json::position_suffix(text, decoded.error().offset));
  return std::move(*decoded);
}

// ---- encoding ---------------------------------------------------------------------------------------

template <class T>
nlohmann::ordered_json to_json(const T& value);

namespace detail {
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T>
struct is_string_map<std::map<std::string, T>> : std::true_type {};
}  // namespace detail

template <class T>
nlohmann::ordered_json to_json(const T& value) {
  if constexpr (DescribedRecord<T>) {
    constexpr auto description = describe(std::type_identity<T>{});
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::apply([&](const auto&... fields) { ((out[std::string(fields.key)] = to_json(value.*(fields.member))), ...); },
               description.fields);
    return out;
  } else if constexpr (detail::is_optional<T>::value) {
    if (!value) return nullptr;
    return to_json(*value);
  } else if constexpr (detail::is_vector<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : value) out.push_back(to_json(item));
    return out;
  } else if constexpr (detail::is_string_map<T>::value) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // The map's keys are unique and in order already: appended as they come, without the search for an
    // equal key that ordered_json's operator[] makes, which is quadratic in the size of the map.
    auto& members = out.get_ref<nlohmann::ordered_json::object_t&>();
    members.reserve(value.size());
    for (const auto& [key, item] : value) members.emplace_back(key, to_json(item));
    return out;
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // std::map keeps the keys of free objects in alphabetical order; the copy preserves that order.
    return nlohmann::ordered_json(value);
  } else {
    return nlohmann::ordered_json(value);
  }
}

// Compact text, as answers and events carry it. Text that is not valid UTF-8 is written with
// replacement characters rather than refused.
std::string to_text(const nlohmann::ordered_json& value);
std::string to_text(const nlohmann::json& value);
// Pretty text for files: two-space indentation, no trailing newline.
std::string to_pretty_text(const nlohmann::ordered_json& value);

}  // namespace orlek::core
