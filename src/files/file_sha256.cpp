#include "files/file_sha256.hpp"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "core/os_error.hpp"
#include "files/opened_file.hpp"

namespace orlek::files {

std::expected<std::string, std::string> sha256_file_with_buffer(const std::filesystem::path& path,
                                                                std::size_t buffer_size) {
  // A FIFO is opened without waiting for a writer; the type check below refuses it.
  auto file = open_for_reading(AT_FDCWD, path.c_str());
  if (!file) return std::unexpected(core::os_error_text(file.error()));
  if (file->is_folder()) return std::unexpected(core::os_error_text(EISDIR));
  if (!file->is_regular()) return std::unexpected(core::os_error_text(EINVAL));
  // Not zeroed: every byte hashed is one that read() wrote.
  auto buffer = std::make_unique_for_overwrite<std::byte[]>(buffer_size);
  return sha256_of_open_file(file->fd.get(), std::span(buffer.get(), buffer_size));
}

std::expected<std::string, std::string> sha256_of_open_file(int fd, std::span<std::byte> buffer) {
  auto digest = sha256_digest_of_open_file(fd, buffer);
  if (!digest) return std::unexpected(std::move(digest.error()));
  return std::string(digest->view());
}

std::expected<core::HexDigest, std::string> sha256_digest_of_open_file(int fd, std::span<std::byte> buffer) {
  // One running digest per thread, started over for each file: the callers hash many files in a row.
  thread_local core::Sha256 digest;
  digest.reset();
  while (true) {
    auto got = read_some(fd, buffer);
    if (!got) return std::unexpected(core::os_error_text(got.error()));
    if (*got == 0) break;
    digest.update(buffer.first(*got));
  }
  return digest.finish_hex_digest();
}

std::expected<std::string, std::string> compute_file_sha256(const std::filesystem::path& path) {
  return sha256_file_with_buffer(path, 1024 * 1024);
}

}  // namespace orlek::files
