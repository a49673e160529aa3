#include "core/sha256.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>

#include <openssl/evp.h>

namespace orlek::core {

namespace {

// The algorithm is fetched from the provider once per process. EVP_sha256() would make every digest
// look it up again in the provider store, under a lock that the hashing workers then queue on.
const EVP_MD* sha256_algorithm() {
  static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> fetched{EVP_MD_fetch(nullptr, "SHA256", nullptr),
                                                                       &EVP_MD_free};
  return fetched ? fetched.get() : EVP_sha256();
}

}  // namespace

struct Sha256::Context {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) { reset(); }
void Sha256::reset() { EVP_DigestInit_ex(context_->md.get(), sha256_algorithm(), nullptr); }
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::span<const std::byte> bytes) {
  EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size());
}
void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()); }

HexDigest Sha256::finish_hex_digest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md.get(), digest, &length);
  static constexpr char hex[] = "0123456789abcdef";
  HexDigest out{};
  // SHA-256 gives 32 bytes, two characters each.
  for (unsigned int i = 0; i < std::min<unsigned int>(length, out.characters.size() / 2); ++i) {
    out.characters[2 * i] = hex[digest[i] >> 4];
    out.characters[2 * i + 1] = hex[digest[i] & 0x0F];
  }
  return out;
}

std::string Sha256::finish_hex() { return std::string(finish_hex_digest().view()); }

std::string sha256_hex(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

}  // namespace orlek::core
