#include "core/sha256.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "core/os_error.hpp"
#include "core/unique_fd.hpp"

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

void Sha256::update(std::span<const std::byte> bytes) { EVP_DigestUpdate(context_->md.get(), bytes.data(), bytes.size()); }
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

std::expected<std::string, std::string> sha256_file_with_buffer(const std::filesystem::path& path,
                                                                std::size_t buffer_size) {
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; the type check below refuses it.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return std::unexpected(last_os_error_text());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(last_os_error_text());
  if (S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return std::unexpected(os_error_text(EINVAL));
  // Not zeroed: every byte hashed is one that read() wrote.
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(buffer_size);
  return sha256_of_open_file(file.get(), std::span(buffer.get(), buffer_size));
}

std::expected<std::string, std::string> sha256_of_open_file(int fd, std::span<std::byte> buffer) {
  auto digest = sha256_digest_of_open_file(fd, buffer);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::string(digest->view());
}

std::expected<HexDigest, std::string> sha256_digest_of_open_file(int fd, std::span<std::byte> buffer) {
  // One running digest per thread, started over for each file: the callers hash many files in a row.
  thread_local Sha256 digest;
  digest.reset();
  while (true) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    if (got == 0) break;
    digest.update(buffer.first(static_cast<std::size_t>(got)));
  }
  return digest.finish_hex_digest();
}

std::expected<std::string, std::string> compute_file_sha256(const std::filesystem::path& path) {
  return sha256_file_with_buffer(path, 1024 * 1024);
}

}  // namespace orlek::core
