// Key pairs and signatures made at test time by Debian's `minisign` program, so that the updater's
// verification is checked against an implementation other than its own. Nothing of it is committed:
// every key lives in a temporary folder for the life of the test program.
#pragma once

#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace orlek::update::test {

inline std::string base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

inline std::string unbase64(std::string_view text) {
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) throw std::runtime_error("not base64: " + std::string(text));
  std::size_t padding = 0;
  for (auto c = text.rbegin(); c != text.rend() && *c == '='; ++c) ++padding;
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

inline std::string shell_quoted(const std::string& text) { return "'" + text + "'"; }

inline void run(const std::string& command) {
  if (std::system((command + " </dev/null >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("failed: " + command + " (is minisign installed? scripts/setup installs it)");
  }
}

struct MinisignKey {
  std::filesystem::path secret_file;
  // The public-key file as the updater's setting holds it: base64 of the whole file.
  std::string public_key;
  // The key id as minisign prints it in the public key's comment.
  std::string key_id;
};

class MinisignTool {
 public:
  MinisignKey generate(const std::string& name) {
    const auto public_file = folder_ / (name + ".pub");
    const auto secret_file = folder_ / (name + ".key");
    run("minisign -G -W -p " + shell_quoted(public_file.string()) + " -s " + shell_quoted(secret_file.string()));
    const std::string file = orlek::test::read_file(public_file);
    // The comment ends with the key id, which this minisign writes without leading zeros.
    const auto id_end = file.find('\n');
    const auto id_start = file.rfind(' ', id_end) + 1;
    std::string key_id = file.substr(id_start, id_end - id_start);
    key_id.insert(0, 16 - key_id.size(), '0');
    return {secret_file, base64(file), key_id};
  }

  // The signature file of `content` as a release document carries it: base64 of the whole file.
  // Prehashed unless `legacy`.
  std::string sign(const MinisignKey& key, const std::string& content, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:1700000000\tfile:orlek-launcher") {
    const auto file = folder_ / ("signed-" + std::to_string(++signed_));
    orlek::test::write_file(file, content);
    const auto signature = folder_ / ("signed-" + std::to_string(signed_) + ".minisig");
    run(std::string("minisign -S ") + (legacy ? "-l " : "") + "-s " + shell_quoted(key.secret_file.string()) + " -m " +
        shell_quoted(file.string()) + " -x " + shell_quoted(signature.string()) + " -t " +
        shell_quoted(trusted_comment));
    return base64(orlek::test::read_file(signature));
  }

 private:
  orlek::test::TempFolder folder_;
  int signed_ = 0;
};

// One tool with two key pairs for the whole test program: the one the updater trusts and another.
struct SigningKeys {
  MinisignTool tool;
  MinisignKey trusted = tool.generate("trusted");
  MinisignKey other = tool.generate("other");
};

inline SigningKeys& signing_keys() {
  static SigningKeys keys;
  return keys;
}

// The lines of a signature file, to take apart and put together again in the tests.
inline std::vector<std::string> signature_lines(const std::string& base64_signature) {
  std::vector<std::string> lines;
  const std::string file = unbase64(base64_signature);
  std::size_t start = 0;
  for (auto end = file.find('\n'); end != std::string::npos; end = file.find('\n', start)) {
    lines.push_back(file.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

inline std::string signature_from_lines(const std::vector<std::string>& lines) {
  std::string file;
  for (const auto& line : lines) file += line + "\n";
  return base64(file);
}

}  // namespace orlek::update::test
