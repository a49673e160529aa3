/*
 * Checks how JSON becomes C++ records and goes back to text. Two record types with field
 * descriptions serve most tests; the rest work on plain values, the cursor or number text.
 * Decoding is tried along two paths: from a parsed tree, where errors carry no position, and from
 * a whole document, where they end in line and column. Both must agree on what is accepted and on
 * the value produced. The expected error texts are compared exactly, so a change of wording or
 * position shows up here.
 */
#include "core/record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orlek::core {
namespace {

struct Entry {
  std::string path;
  std::uint64_t size = 0;
  std::optional<bool> flag;
};
// Lists the fields in the order that the array form follows: ["p",3,false] fills path, size and
// flag by position. The names given here are the JSON keys and also appear in error texts. The
// type_identity argument selects the overload by type, without needing an Entry object.
constexpr auto describe(std::type_identity<Entry>) {
  return record("Entry", field("path", &Entry::path), field("size", &Entry::size), field("flag", &Entry::flag));
}

struct Holder {
  std::string name;
  std::vector<Entry> entries;
  std::map<std::string, std::uint16_t> ports;
  nlohmann::json extra;
  // The value a record has when its input lacks this key. It can still be set: the five-element
  // array form in the text-against-tree test ends in 9 and fills it by position.
  int kept = 7;
};
constexpr auto describe(std::type_identity<Holder>) {
  return record("Holder", field("name", &Holder::name), field("entries", &Holder::entries),
                field("ports", &Holder::ports), field("extra", &Holder::extra), defaulted_field("kept", &Holder::kept));
}

struct ValueCase {
  const char* json;
  const char* error;  // empty: accepted
};

// Goes through the parsed tree, so refusals come back without a position. The text must be valid
// JSON, because the tests using this are about refusals by type and shape, not syntax.
std::expected<Entry, std::string> entry_from_value(const char* text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return decode_value<Entry>(*parsed);
}

TEST(RecordDecode, ValueFormsAndRefusals) {
  // An object may leave out the optional flag, but the array form needs all three elements, so
  // ["a",1] is refused. 18446744073709551616 is one above the largest u64; the parser then holds
  // it as a floating point number, which is why the message speaks of a wrong type and not of a
  // wrong value.
  const ValueCase cases[] = {
      {R"({"path":"a","size":1})", ""},
      {R"({"path":"a","size":1,"flag":null})", ""},
      {R"({"path":"a","size":1,"flag":true,"other":[1,{"x":2}]})", ""},
      {R"(["a",1,null])", ""},
      {R"(["a",1])", "invalid length 2, expected struct Entry with 3 elements"},
      {R"(["a",1,true,4])", "invalid length 4, expected fewer elements in array"},
      {R"({"size":1})", "missing field `path`"},
      {R"({"path":"a","path":"b","size":1})", "duplicate field `path`"},
      {R"({"path":"a","size":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"path":"a","size":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"path":"a","size":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"path":"a","size":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64"},
      {R"({"path":"a","size":"7"})", "invalid type: string \"7\", expected u64"},
      {R"({"path":5,"size":1})", "invalid type: integer `5`, expected a string"},
      {R"({"path":null,"size":1})", "invalid type: null, expected a string"},
      {R"({"path":"a","size":1,"flag":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"("text")", "invalid type: string \"text\", expected struct Entry"},
      {R"(null)", "invalid type: null, expected struct Entry"},
      {R"(true)", "invalid type: boolean `true`, expected struct Entry"},
      // The first refusal in document order wins; missing fields are looked at only afterwards.
      {R"({"size":"x","path":1})", "invalid type: string \"x\", expected u64"},
      {R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto decoded = entry_from_value(c.json);
    if (*c.error == '\0') {
      EXPECT_TRUE(decoded.has_value()) << c.json << ": " << decoded.error();
    } else {
      // Must stop the test here, since error() may only be read when no value is held.
      ASSERT_FALSE(decoded.has_value()) << c.json;
      EXPECT_EQ(decoded.error(), c.error) << c.json;
    }
  }
}

TEST(RecordDecode, OptionalMissingAndNullMeanNoValue) {
  auto absent = entry_from_value(R"({"path":"p","size":3})");
  auto null = entry_from_value(R"({"path":"p","size":3,"flag":null})");
  ASSERT_TRUE(absent && null);
  EXPECT_EQ(absent->flag, std::nullopt);
  EXPECT_EQ(null->flag, std::nullopt);
  auto set = entry_from_value(R"(["p",3,false])");
  ASSERT_TRUE(set);
  // An empty optional does not compare equal to false, so this passes only if the flag was really
  // read.
  EXPECT_EQ(set->flag, false);
  EXPECT_EQ(set->path, "p");
  EXPECT_EQ(set->size, 3u);
}

TEST(RecordDecode, IntegerRanges) {
  struct Case {
    const char* json;
    const char* u16;
    const char* i32;
  };
  // Each number is decoded as both types, with an empty text meaning accepted. 70000 is above the
  // u16 maximum of 65535 but fits i32; 2147483648 and -2147483649 lie one step outside i32 at
  // either end.
  const Case cases[] = {
      {"70000", "invalid value: integer `70000`, expected u16", ""},
      {"-1", "invalid value: integer `-1`, expected u16", ""},
      {"65535", "", ""},
      {"2147483648", "invalid value: integer `2147483648`, expected u16",
       "invalid value: integer `2147483648`, expected i32"},
      {"-2147483649", "invalid value: integer `-2147483649`, expected u16",
       "invalid value: integer `-2147483649`, expected i32"},
      {"\"7777\"", "invalid type: string \"7777\", expected u16", "invalid type: string \"7777\", expected i32"},
  };
  for (const auto& c : cases) {
    auto value = json::parse(c.json);
    ASSERT_TRUE(value);
    auto as_u16 = decode_value<std::uint16_t>(*value);
    auto as_i32 = decode_value<std::int32_t>(*value);
    EXPECT_EQ(as_u16 ? std::string() : as_u16.error(), c.u16) << c.json;
    EXPECT_EQ(as_i32 ? std::string() : as_i32.error(), c.i32) << c.json;
  }
}

TEST(RecordDecode, DocumentErrorsNameLineAndColumn) {
  // Columns count from 1, and an empty text reports column 0. A missing field is noticed at the
  // closing brace: {"size": 1} is 11 characters long, hence column 11. A fourth array element,
  // refused by length when decoding a tree, is reported here as trailing characters at that
  // element.
  const ValueCase cases[] = {
      {"{\n  \"path\": \"a\",\n  \"size\": -1\n}", "invalid value: integer `-1`, expected u64 at line 3 column 12"},
      {"{\"size\": 1}", "missing field `path` at line 1 column 11"},
      {"{\"path\":\"a\",\"size\":1} x", "trailing characters at line 1 column 23"},
      {"[\"a\", 1, null, 4]", "trailing characters at line 1 column 16"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"path\":\"a\",}", "trailing comma at line 1 column 13"},
      {"{\"path\" \"a\"}", "expected `:` at line 1 column 9"},
      {"{\"path\":\"a\" \"size\":1}", "expected `,` or `}` at line 1 column 13"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"path\":tru}", "expected ident at line 1 column 12"},
      {"{\"path\":\"a", "EOF while parsing a string at line 1 column 10"},
      {"{\"path\":\"a\\q\"}", "invalid escape at line 1 column 12"},
      {"{\"path\":01}", "invalid number at line 1 column 10"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"size\":1e999}", "number out of range at line 1 column 13"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_document<Entry>(c.json);
    ASSERT_FALSE(decoded.has_value()) << c.json;
    EXPECT_EQ(decoded.error(), c.error) << c.json;
  }
}

// A document is decoded straight from its text, and from its parsed tree only when refused: whatever is
// accepted must be the very value the tree gives, and whatever the tree refuses stays refused with the
// tree's text, also where the fault lies inside a key that no field reads.
TEST(RecordDecode, DocumentsDecodedFromTheTextAsFromTheTree) {
  // These vary what direct decoding must cope with: spacing, escapes, repeated map keys, array
  // forms, fields out of order, unknown keys with nested values, and the largest u64.
  const char* accepted[] = {
      R"({"name":"n","entries":[],"ports":{},"extra":null})",
      " \n\t{ \"name\" : \"a\\u00fc\\\"\\n\" , \"entries\" : [ { \"path\" : \"p\" , \"size\" : 0 } ] , "
      "\"ports\" : { \"b\" : 2 , \"a\" : 1 , \"b\" : 3 } , \"extra\" : [ 1.5 , -2 , { \"k\" : 1 , \"k\" : 2 } ] } \r\n",
      R"(["n",[["a",1,null],{"size":2,"flag":false,"path":"b","path2":[[{}]]}],{"x":65535},{"z":{}},9])",
      R"({"other":{"name":1,"x":[true,false,null]},"entries":[{"path":"","size":18446744073709551615,"flag":null}],)"
      R"("extra":"e","ports":{},"name":"","unknown":-0.5e-3})",
  };
  for (const char* text : accepted) {
    auto tree = json::parse(text);
    ASSERT_TRUE(tree) << text << ": " << tree.error();
    auto from_tree = decode_as<Holder>(*tree, DecodeSource::document);
    ASSERT_TRUE(from_tree) << text << ": " << from_tree.error().message;
    auto decoded = decode_document<Holder>(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error();
    // Neither record defines equality, so both results are encoded and their texts compared, which
    // covers every described field.
    EXPECT_EQ(to_text(to_json(*decoded)), to_text(to_json(*from_tree))) << text;
  }

  // Nests 130 arrays under a key no field reads. The text before them is 56 characters long, so
  // the expected column 184 is the 128th opening bracket. The brackets are balanced, leaving depth
  // as the only reason to refuse. The string must stay unchanged while the table holds its
  // c_str().
  std::string deep = "{\"name\":\"n\",\"entries\":[],\"ports\":{},\"extra\":0,\"unknown\":";
  deep += std::string(130, '[') + std::string(130, ']') + "}";
  const ValueCase refused[] = {
      {R"({"name":"n","entries":[],"ports":{},"extra":0,"unknown":[1 2]})", "expected `,` or `]` at line 1 column 60"},
      {R"({"name":"n","entries":[],"ports":{},"extra":0,"unknown":{"a":1,}})", "trailing comma at line 1 column 64"},
      {R"({"name":"n","entries":[],"ports":{},"extra":0,"unknown":"\q"})", "invalid escape at line 1 column 59"},
      {R"({"name":"n","entries":[{"path":"a","size":1},],"ports":{},"extra":0})", "trailing comma at line 1 column 46"},
      {R"({"name":"n","entries":[],"ports":{},"extra":0,"name":"m"})", "duplicate field `name` at line 1 column 52"},
      {R"({"name":"n","entries":[],"ports":{},"extra":0} {})", "trailing characters at line 1 column 48"},
      {R"({"name":"n","entries":[["a",1]],"ports":{},"extra":0})",
       "invalid length 2, expected struct Entry with 3 elements at line 1 column 30"},
      {R"({"name":"n","entries":[],"ports":{"a":-1},"extra":0})",
       "invalid value: integer `-1`, expected u16 at line 1 column 40"},
      {R"({"name":"n","entries":[],"ports":{},"extra":nul})", "expected ident at line 1 column 48"},
      {R"({"name":"n","entries":[],"ports":{}})", "missing field `extra` at line 1 column 36"},
      {deep.c_str(), "recursion limit exceeded at line 1 column 184"},
  };
  for (const auto& c : refused) {
    auto decoded = decode_document<Holder>(c.json);
    ASSERT_FALSE(decoded.has_value()) << c.json;
    EXPECT_EQ(decoded.error(), c.error) << c.json;
  }
}

TEST(JsonCursor, ElementsAheadCountsTheArraysOwnElements) {
  // Commas inside strings or nested values do not count, and counting ends at the array's own
  // closing bracket, so " [ 1 , 2 ,3 ] , 4, 5]" gives 3. In the cut-off text two commas were seen
  // before the open string, which makes three elements begun.
  const struct {
    const char* text;
    std::size_t elements;
  } cases[] = {
      {"[1]", 1},
      {" [ 1 , 2 ,3 ] , 4, 5]", 3},
      {R"(["a,b", [1, 2], {"k": "v,\"w", "l": [3, 4]}])", 3},
      // A quote after an even run of backslashes ends its string; after an odd run it does not.
      {R"(["a\\", "b\\\"]", "c"])", 3},
      {"[{}, [], [[]], {\"x\": {}}]", 4},
      // Cut short: what was seen so far.
      {"[1, 2, \"open,", 3},
  };
  for (const auto& c : cases) {
    json::Cursor cursor(c.text);
    // The array has to be entered first; elements_ahead counts from the position after its opening
    // bracket.
    ASSERT_EQ(cursor.begin_array(), true) << c.text;
    EXPECT_EQ(cursor.elements_ahead(), c.elements) << c.text;
  }
}

TEST(RecordDecode, StringsAndEscapes) {
  auto value = json::parse(R"("a\u00fc\ud83d\ude00\n\"\\\/")");
  ASSERT_TRUE(value);
  EXPECT_EQ(std::get<std::string>(value->data), "a\xC3\xBC\xF0\x9F\x98\x80\n\"\\/");
  EXPECT_FALSE(json::parse("\"\\ud83d\""));
  EXPECT_FALSE(json::parse("\"a\x01\""));
  EXPECT_FALSE(json::parse("\"\xC3\""));
  // The refused string is quoted in the message with its tab and quotes escaped again.
  auto refused = decode_value<int>(json::Value{std::string("tab\there \"q\"")});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), R"(invalid type: string "tab\there \"q\"", expected i32)");
}

TEST(RecordDecode, NestedRecordsMapsAndFreeValues) {
  auto holder = decode_document<Holder>(R"({
    "name": "n",
    "entries": [{"path": "a", "size": 1}, ["b", 2, true]],
    "ports": {"x": 1, "y": 2, "x": 3},
    "extra": {"b": 1, "a": [true, null], "b": 2}
  })");
  ASSERT_TRUE(holder) << holder.error();
  EXPECT_EQ(holder->entries.size(), 2u);
  EXPECT_EQ(holder->entries[1].flag, true);
  EXPECT_EQ(holder->ports.at("x"), 3) << "the later duplicate of a map key wins";
  EXPECT_EQ(holder->extra.dump(), R"({"a":[true,null],"b":2})");
  EXPECT_EQ(holder->kept, 7) << "a defaulted field keeps its default when missing";

  // Column 35 is the closing brace of the inner entry, so the position belongs to the record that
  // lacks the field, not to the outer one.
  auto wrong_entry = decode_document<Holder>(R"({"name":"n","entries":[{"path":"a"}],"ports":{},"extra":0})");
  ASSERT_FALSE(wrong_entry);
  EXPECT_EQ(wrong_entry.error(), "missing field `size` at line 1 column 35");
  // The name is missing as well, but the wrong type of a field that is present is reported first.
  auto wrong_list = decode_value<Holder>(json::Value{json::Object{{"entries", 0, json::Value{json::Object{}}}}});
  ASSERT_FALSE(wrong_list);
  EXPECT_EQ(wrong_list.error(), "invalid type: map, expected a sequence");
  auto wrong_map = decode_document<Holder>(R"({"name":"n","entries":[],"ports":[],"extra":0})");
  ASSERT_FALSE(wrong_map);
  EXPECT_EQ(wrong_map.error(), "invalid type: sequence, expected a map at line 1 column 35");
}

TEST(RecordEncode, DeclarationOrderForRecordsAlphabeticalForFreeObjects) {
  Holder holder;
  holder.name = "n";
  holder.entries = {Entry{"p", 2, std::nullopt}};
  holder.ports = {{"b", 2}, {"a", 1}};
  holder.extra = nlohmann::json{{"zeta", 1}, {"alpha", nlohmann::json{{"y", 1}, {"x", 2}}}};
  // An empty flag is written as null instead of being left out, and kept is written even though it
  // equals its default. The ports come out sorted because std::map orders its keys.
  EXPECT_EQ(to_text(to_json(holder)),
            R"({"name":"n","entries":[{"path":"p","size":2,"flag":null}],"ports":{"a":1,"b":2},)"
            R"("extra":{"alpha":{"x":2,"y":1},"zeta":1},"kept":7})");
  EXPECT_EQ(to_pretty_text(to_json(Entry{"p", 1, true})), "{\n  \"path\": \"p\",\n  \"size\": 1,\n  \"flag\": true\n}");
  EXPECT_EQ(to_pretty_text(to_json(std::vector<Entry>{})), "[]");
  // The byte FF can't occur in UTF-8 and is replaced by U+FFFD, so encoding still yields valid
  // text.
  EXPECT_EQ(to_text(to_json(std::string("bad \xFF byte"))), "\"bad \xEF\xBF\xBD byte\"");
}

TEST(RecordEncode, FloatTextLikeJsonReaders) {
  // Whole numbers keep ".0", which marks them as floating point when read again. Exponents have no
  // plus sign and no padding zero: 1e20 and 1e-7.
  const std::pair<double, const char*> cases[] = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {-2.0, "-2.0"},
      {0.001234, "0.001234"},
      {1e20, "1e20"},
      {1.8446744073709552e19, "1.8446744073709552e19"},
      {123456.789, "123456.789"},
      {1e-7, "1e-7"},
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(detail::float_text(number), text) << text;
}

}  // namespace
}  // namespace orlek::core
