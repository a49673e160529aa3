/*
 * Checks the reading of public keys and the verification of signatures against keys and signatures
 * that the minisign program makes during the run. The fixture borrows one tool and two key pairs
 * shared by the whole test program, one trusted and one foreign. Valid signatures must pass in
 * both the prehashed and the legacy form. For most refusals a good signature is taken apart into
 * lines, changed in one place and put together again, and the exact message shows which check
 * caught it.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "minisign_tool.hpp"

namespace orlek::update {
namespace {

using test::MinisignKey;
using test::MinisignTool;

std::span<const std::byte> bytes_of(const std::string& text) { return std::as_bytes(std::span(text)); }

class MinisignTest : public ::testing::Test {
 protected:
  // Throws instead of using ASSERT_TRUE, which cannot be used in a function that returns a value;
  // GoogleTest reports the exception as a failure of the test.
  static MinisignPublicKey key_of(const MinisignKey& key) {
    auto decoded = decode_public_key(key.public_key);
    if (!decoded) throw std::runtime_error(decoded.error());
    return *decoded;
  }

  // The literal is split after \x7f because the E of ELF is itself a hex digit and would be read
  // as part of the escape.
  const std::string content = std::string(
                                  "\x7f"
                                  "ELF the new launcher\n",
                                  21) +
                              std::string(100'000, 'x');
  // The key pairs are generated on the first call and then shared by later tests, so a test must
  // not change them.
  test::SigningKeys& keys = test::signing_keys();
  MinisignTool* tool = &keys.tool;
  const MinisignKey* trusted = &keys.trusted;
  const MinisignKey* other = &keys.other;
};

TEST_F(MinisignTest, ReadsThePublicKeyFileOfTheSetting) {
  const auto key = key_of(*trusted);
  // The tool pads the printed id to 16 digits, so the comparison also holds for an id with leading
  // zeros.
  EXPECT_EQ(key_id_text(key.key_id), trusted->key_id);

  // The cases fail at successive layers: the base64 of the setting, the form of the file, then its
  // key line. 150 characters are 37 groups of four and two left over, so that cut breaks the
  // base64 itself.
  const struct {
    std::string setting;
    std::string error;
  } refused[] = {
      {"not base64!", "the public key is not valid base64"},
      {trusted->public_key.substr(0, 150), "the public key is not valid base64"},
      {test::base64("untrusted comment: key\n"), "the public key is not a minisign public-key file"},
      {test::base64("RWQ...\nRWQ...\n"), "the public key is not a minisign public-key file"},
      {test::base64("untrusted comment: key\nRWQe/N8Q\n"), "the public key's key line is not a minisign Ed25519 key"},
  };
  for (const auto& c : refused) {
    auto decoded = decode_public_key(c.setting);
    ASSERT_FALSE(decoded) << c.setting;
    EXPECT_EQ(decoded.error(), c.error);
  }
}

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheTrustedKey) {
  const auto key = key_of(*trusted);
  for (bool legacy : {false, true}) {
    const auto signature = tool->sign(*trusted, content, legacy);
    EXPECT_TRUE(verify_signature(bytes_of(content), signature, key)) << "legacy " << legacy;
    // The release document may end the text with a line break.
    EXPECT_TRUE(verify_signature(bytes_of(content), signature + "\n", key));
  }
  // An empty file has a valid signature too; the default span passes a null pointer with length
  // zero.
  EXPECT_TRUE(verify_signature({}, tool->sign(*trusted, ""), key));
}

TEST_F(MinisignTest, RefusesEverySignatureThatDoesNotHold) {
  const auto key = key_of(*trusted);
  const std::string good = tool->sign(*trusted, content);
  const std::string legacy = tool->sign(*trusted, content, true);
  const auto rebuilt = [&](const std::string& signature, const std::function<void(std::vector<std::string>&)>& edit) {
    auto lines = test::signature_lines(signature);
    edit(lines);
    return test::signature_from_lines(lines);
  };
  // The signature of another key, relabelled with the trusted key's id.
  const std::string relabelled = rebuilt(tool->sign(*other, content), [&](auto& lines) {
    std::string line = test::unbase64(lines[1]);
    // The decoded line holds two algorithm bytes, then eight bytes of key id, then the signature.
    // With bytes 2 to 9 copied from a good signature the id matches, so the mismatch has to be
    // found by the signature check itself.
    line.replace(2, 8, test::unbase64(test::signature_lines(good)[1]).substr(2, 8));
    lines[1] = test::base64(line);
  });

  std::string tampered = content;
  // Flips one bit, turning an 'x' into a 'y', and keeps the length.
  tampered[5000] ^= 1;
  // A cut of four characters from the signature line removes one whole base64 group, so the line
  // still decodes but comes out too short. The trusted comment is covered by the global signature,
  // so even one added space counts as tampering.
  const struct {
    const char* what;
    std::string file;
    std::string signature;
    std::string error;
  } cases[] = {
      {"another key", content, tool->sign(*other, content),
       "the signature was made with key " + other->key_id + ", not with the key " + trusted->key_id},
      {"a tampered file", tampered, good, "the signature does not match the file"},
      {"a tampered file, legacy", tampered, legacy, "the signature does not match the file"},
      {"a shorter file", content.substr(0, content.size() - 1), good, "the signature does not match the file"},
      {"another key under the trusted id", content, relabelled, "the signature does not match the file"},
      {"a tampered trusted comment", content,
       rebuilt(good, [](auto& lines) { lines[2] = "trusted comment: timestamp:1900000000\tfile:orlek-launcher"; }),
       "the trusted comment does not match its signature"},
      {"an added trusted comment line", content, rebuilt(good, [](auto& lines) { lines[2] += " "; }),
       "the trusted comment does not match its signature"},
      {"no trusted comment", content, rebuilt(good, [](auto& lines) { lines[2] = "comment: x"; }),
       "the signature has no trusted comment"},
      {"an unknown algorithm", content,
       rebuilt(good,
               [](auto& lines) {
                 std::string line = test::unbase64(lines[1]);
                 // Changes the second algorithm byte and leaves the length and the key id as they
                 // were.
                 line[1] = 'X';
                 lines[1] = test::base64(line);
               }),
       "the signature uses an unknown algorithm"},
      {"no untrusted comment", content, rebuilt(good, [](auto& lines) { lines[0] = "comment: x"; }),
       "the signature does not start with an untrusted comment"},
      {"a truncated signature line", content, rebuilt(good, [](auto& lines) { lines[1].resize(lines[1].size() - 4); }),
       "the signature line is not a minisign signature"},
      {"a truncated global signature", content, rebuilt(good, [](auto& lines) { lines[3].resize(40); }),
       "the global signature line is not a minisign signature"},
      {"truncated base64", content, good.substr(0, good.size() - 3), "the signature is not valid base64"},
      {"base64 cut after its second line", content, test::base64(test::unbase64(good).substr(0, 160)),
       "the signature is incomplete"},
      {"the signature file itself, not its base64", content, test::unbase64(good), "the signature is not valid base64"},
      {"nothing", content, "", "the signature is incomplete"},
  };
  for (const auto& c : cases) {
    auto verified = verify_signature(bytes_of(c.file), c.signature, key);
    // Stops at the first signature that is wrongly accepted, since a successful result has no
    // error to read below.
    ASSERT_FALSE(verified) << c.what;
    EXPECT_EQ(verified.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace orlek::update
