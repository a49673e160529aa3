/*
 * Decodes minisign public keys and checks files against minisign signatures with libsodium. Keys
 * and signatures arrive with the whole minisign file wrapped in base64, so each is decoded once as
 * a file, cut into lines, and its key or signature lines decoded again. verify_signature checks
 * the form and the key id first, then the signature over the file, and last the one over the
 * trusted comment. Success carries no value; each failure has its own text.
 */
#include "update/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace orlek::update {
namespace {

constexpr std::string_view untrusted_comment_prefix = "untrusted comment: ";
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";
// Two algorithm bytes, eight bytes of key id, then the signature: 2 + 8 + 64 = 74. A key line has
// the same head before its 32 key bytes, which makes 42.
constexpr std::size_t signature_line_size = 2 + 8 + crypto_sign_BYTES;
constexpr std::size_t key_line_size = 2 + 8 + crypto_sign_PUBLICKEYBYTES;

std::expected<void, std::string> ensure_sodium() {
  // sodium_init answers 1 when the library is already initialised, so just a negative result is a
  // failure. The static runs it once, even with several threads, and a failure stays for the life
  // of the process.
  static const bool ready = sodium_init() >= 0;
  if (!ready) return std::unexpected(std::string("libsodium could not be initialised"));
  return {};
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Standard base64 with padding; anything else in the text (but surrounding blanks) refuses it.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  text = trim(text);
  // Four characters hold three bytes, and the extra 3 covers the rounding down: the 56 characters
  // of a key line get 45 bytes of room for 42. The resize below cuts the buffer to the decoded
  // size.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t size = 0;
  // With no characters to ignore and no end pointer, sodium reports an error unless the whole text
  // was decoded.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

// The lines of a key or signature file, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

bool verify_ed25519(std::span<const std::uint8_t> message, const std::uint8_t* signature,
                    const MinisignPublicKey& key) {
  return crypto_sign_verify_detached(signature, message.data(), message.size(), key.key.data()) == 0;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // The id is stored with its lowest byte first and printed as one number, so it is read
  // backwards: the bytes 01 02 03 04 05 06 07 08 give "0807060504030201".
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    text += digits[*byte >> 4];
    text += digits[*byte & 0x0f];
  }
  return text;
}

std::expected<MinisignPublicKey, std::string> decode_public_key(std::string_view base64_key_file) {
  const auto file = decode_base64(base64_key_file);
  if (!file) return std::unexpected(std::string("the public key is not valid base64"));
  const auto lines = lines_of(as_text(*file));
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_comment_prefix)) {
    return std::unexpected(std::string("the public key is not a minisign public-key file"));
  }
  const auto key_line = decode_base64(lines[1]);
  // The size is tested before the first two bytes are read, and it also guarantees the ranges that
  // the copies below take.
  if (!key_line || key_line->size() != key_line_size || (*key_line)[0] != 'E' || (*key_line)[1] != 'd') {
    return std::unexpected(std::string("the public key's key line is not a minisign Ed25519 key"));
  }
  MinisignPublicKey key;
  std::copy_n(key_line->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(key_line->begin() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
  return key;
}

std::expected<void, std::string> verify_signature(std::span<const std::byte> file,
                                                  std::string_view base64_signature_file,
                                                  const MinisignPublicKey& key) {
  if (auto ready = ensure_sodium(); !ready) return ready;
  const auto signature_file = decode_base64(base64_signature_file);
  if (!signature_file) return std::unexpected(std::string("the signature is not valid base64"));
  const auto lines = lines_of(as_text(*signature_file));
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature. Further lines are ignored.
  if (lines.size() < 4) return std::unexpected(std::string("the signature is incomplete"));
  if (!lines[0].starts_with(untrusted_comment_prefix)) {
    return std::unexpected(std::string("the signature does not start with an untrusted comment"));
  }
  const auto signature_line = decode_base64(lines[1]);
  if (!signature_line || signature_line->size() != signature_line_size) {
    return std::unexpected(std::string("the signature line is not a minisign signature"));
  }
  if (!lines[2].starts_with(trusted_comment_prefix)) {
    return std::unexpected(std::string("the signature has no trusted comment"));
  }
  // The prefix is cut off because the global signature covers just the text after it.
  const std::string_view trusted_comment = lines[2].substr(trusted_comment_prefix.size());
  const auto global_signature = decode_base64(lines[3]);
  if (!global_signature || global_signature->size() != crypto_sign_BYTES) {
    return std::unexpected(std::string("the global signature line is not a minisign signature"));
  }

  // The letter case matters: "ED" signs a hash of the file, "Ed" the file's own bytes.
  const bool prehashed = (*signature_line)[0] == 'E' && (*signature_line)[1] == 'D';
  const bool legacy = (*signature_line)[0] == 'E' && (*signature_line)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected(std::string("the signature uses an unknown algorithm"));
  std::array<std::uint8_t, 8> key_id{};
  std::copy_n(signature_line->begin() + 2, key_id.size(), key_id.begin());
  // The id is a label that explains a mismatch early and clearly; the proof comes from the
  // signature checks below.
  if (key_id != key.key_id) {
    return std::unexpected("the signature was made with key " + key_id_text(key_id) + ", not with the key " +
                           key_id_text(key.key_id));
  }
  // Points 10 bytes into signature_line, which must stay alive and unchanged while the pointer is
  // used.
  const std::uint8_t* signature = signature_line->data() + 2 + key_id.size();

  const std::span message(reinterpret_cast<const std::uint8_t*>(file.data()), file.size());
  bool file_signed = false;
  if (prehashed) {
    // The prehashed form signs the unkeyed 64-byte BLAKE2b digest, so the digest takes the place
    // of the message; another digest length would make every such signature fail.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
    file_signed = verify_ed25519(digest, signature, key);
  } else {
    file_signed = verify_ed25519(message, signature, key);
  }
  if (!file_signed) return std::unexpected(std::string("the signature does not match the file"));

  // The global signature covers the 64 signature bytes followed by the comment, without the
  // algorithm and key id. This binds the comment to this signature, so a comment taken from
  // another signature file fails here.
  std::vector<std::uint8_t> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), trusted_comment.begin(), trusted_comment.end());
  if (!verify_ed25519(signed_comment, global_signature->data(), key)) {
    return std::unexpected(std::string("the trusted comment does not match its signature"));
  }
  return {};
}

}  // namespace orlek::update
