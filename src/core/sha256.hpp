// SHA-256 digests through OpenSSL (which uses the CPU's SHA instructions where it has them).
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/ascii_case.hpp"  // the digests' letter case, for the callers that compare them

namespace orlek::core {

// A digest as 64 lower-case hexadecimal characters, held in place: a caller that hashes thousands of
// files hands these between threads without a heap allocation for each.
struct HexDigest {
  std::array<char, 64> characters;

  [[nodiscard]] std::string_view view() const { return {characters.data(), characters.size()}; }
};

// A running digest fed piece by piece, for bodies checked while they stream.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::span<const std::byte> bytes);
  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal characters; the object is spent afterwards until reset().
  std::string finish_hex();
  HexDigest finish_hex_digest();
  // Starts a new digest, dropping whatever was fed since the last start.
  void reset();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// Lower-case hexadecimal digest of a byte string.
std::string sha256_hex(std::string_view bytes);

}  // namespace orlek::core
