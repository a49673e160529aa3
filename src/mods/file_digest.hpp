// The file digest of the mod subsystem: SHA-256 read through an 8 KiB buffer, written as 64
// upper-case hexadecimal characters. Mod verification and the local mod scan compare it with the
// recorded hashes ignoring case.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace orlek::mods {

inline constexpr std::size_t mod_digest_buffer_size = 8 * 1024;

// Only regular files are read: a folder, FIFO or device is refused rather than waited on. Failures:
// "Không thể mở file: " + the system's text when the file cannot be opened, "Không thể đọc file: " +
// the system's text when it is no regular file or a read fails.
std::expected<std::string, std::string> sha256_file_buffered(const std::filesystem::path& path);

}  // namespace orlek::mods
