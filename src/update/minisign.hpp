// Minisign signatures, checked with libsodium.
//
// A public key is configured as the base64 text of a minisign public-key file: an untrusted comment
// line, then the key line (base64 of "Ed", the 8-byte key id and the 32-byte Ed25519 key). A signature
// travels as the base64 text of a minisign signature file: an untrusted comment line, the signature
// line (base64 of the algorithm, the key id and the 64-byte signature), a "trusted comment: " line and
// the global signature line. The algorithm "Ed" signs the file itself, "ED" its BLAKE2b-512 digest; the
// global signature covers the signature and the trusted comment together, so neither can be changed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace orlek::update {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Reads the base64 text of a public-key file.
std::expected<MinisignPublicKey, std::string> decode_public_key(std::string_view base64_key_file);

// Checks `file` against the base64 text of its signature file: the key id must be the key's, the
// signature must hold for the file (or its digest) and the global signature for the signature and
// the trusted comment.
std::expected<void, std::string> verify_signature(std::span<const std::byte> file,
                                                  std::string_view base64_signature_file, const MinisignPublicKey& key);

// A key id as minisign shows it: 16 upper-case hexadecimal digits of the little-endian number.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace orlek::update
