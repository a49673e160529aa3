/*
 * Decodes short JSON texts into lists of integrity records, compares the fields or the exact error
 * text, and writes one decoded list back to JSON. Both tests use the same helper, which parses the
 * text and then decodes the value, so the errors compared here come from the decoding step. A
 * record may be an object or an array holding its four fields in order.
 */
#include "game/integrity_file.hpp"

#include <gtest/gtest.h>

#include "core/record.hpp"

namespace orlek::game {
namespace {

// The text must be well-formed JSON: the parsed value is dereferenced after a check that does not
// stop the test. Decoding errors are returned to the caller.
std::expected<std::vector<IntegrityFile>, std::string> decode_list(const char* text) {
  auto value = core::json::parse(text);
  EXPECT_TRUE(value) << text;
  return core::decode_value<std::vector<IntegrityFile>>(*value);
}

TEST(IntegrityFileRecord, DecodingTable) {
  struct Case {
    const char* json;
    const char* error;  // empty: accepted
  };
  // An object may leave out `critical`, but an array needs all four places, so three elements fail
  // and a null fourth passes. Unknown keys are skipped, and key names match by case: `Path` leaves
  // `path` missing.
  const Case cases[] = {
      {R"([{"path":"a","hash":"h","size":1}])", ""},
      {R"([{"path":"a","hash":"h","size":1,"critical":null}])", ""},
      {R"([{"path":"a","hash":"h","size":1,"critical":true,"note":"ignored"}])", ""},
      {R"([["a","h",1,null]])", ""},
      {R"([["a","h",1]])", "invalid length 3, expected struct IntegrityFile with 4 elements"},
      {R"([["a","h",1,null,5]])", "invalid length 5, expected fewer elements in array"},
      {R"([{"path":"a","hash":"h","size":-1}])", "invalid value: integer `-1`, expected u64"},
      {R"([{"path":"a","hash":"h","size":1.5}])", "invalid type: floating point `1.5`, expected u64"},
      {R"([{"path":"a","size":1}])", "missing field `hash`"},
      {R"([{"Path":"a","hash":"h","size":1}])", "missing field `path`"},
      {R"([{"path":"a","path":"b","hash":"h","size":1}])", "duplicate field `path`"},
      {R"([{"path":"a","hash":"h","size":1,"critical":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
      {R"(["a"])", "invalid type: string \"a\", expected struct IntegrityFile"},
      {R"({"path":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_list(c.json);
    if (*c.error == '\0') {
      ASSERT_TRUE(decoded) << c.json << ": " << decoded.error();
      EXPECT_EQ(decoded->front().path, "a");
    } else {
      ASSERT_FALSE(decoded) << c.json;
      EXPECT_EQ(decoded.error(), c.error) << c.json;
    }
  }
}

TEST(IntegrityFileRecord, FlagAndResultForm) {
  auto decoded = decode_list(
      R"([{"path":"a","hash":"h","size":1},["b","H",2,false],{"path":"c","hash":"x","size":0,"critical":null}])");
  ASSERT_TRUE(decoded);
  EXPECT_EQ((*decoded)[0].critical, std::nullopt);
  EXPECT_EQ((*decoded)[1].critical, false);
  EXPECT_EQ((*decoded)[2].critical, std::nullopt);
  // Writing uses the object form even for the record read from an array, and an unset flag becomes
  // an explicit null.
  EXPECT_EQ(core::to_text(core::to_json(*decoded)),
            R"([{"path":"a","hash":"h","size":1,"critical":null},{"path":"b","hash":"H","size":2,"critical":false},)"
            R"({"path":"c","hash":"x","size":0,"critical":null}])");
}

}  // namespace
}  // namespace orlek::game
