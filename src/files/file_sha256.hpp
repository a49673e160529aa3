// SHA-256 digests of files (core/sha256.hpp hashes bytes): read from the disk in blocks, from a path or
// from an open descriptor.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/sha256.hpp"

namespace orlek::files {

// Digest of a file's content read in 1 MiB blocks, in lower-case hexadecimal. Only regular files are
// read: a folder, FIFO or device is refused with an I/O error instead of blocking. Errors are the
// operating system's texts ("No such file or directory (os error 2)").
std::expected<std::string, std::string> compute_file_sha256(const std::filesystem::path& path);

// The same digest read through a buffer of `buffer_size` bytes.
std::expected<std::string, std::string> sha256_file_with_buffer(const std::filesystem::path& path,
                                                                std::size_t buffer_size);

// Digest of what is left to read of an open file, read through the caller's `buffer`, so that a caller
// that hashes many files can keep one buffer and take the file's metadata from the open descriptor.
std::expected<std::string, std::string> sha256_of_open_file(int fd, std::span<std::byte> buffer);
std::expected<core::HexDigest, std::string> sha256_digest_of_open_file(int fd, std::span<std::byte> buffer);

}  // namespace orlek::files
