// Whole-file reads of regular files, for the documents and state files that the program reads from
// disk and for the files of /proc.
//
// Only a regular file is read: a folder (EISDIR), a FIFO, socket or device (EINVAL) is refused at once,
// never waited on, since the file is opened without blocking before its kind is known. A file larger
// than the caller's cap is refused too (EFBIG), also one whose size the system reports as 0 (a file
// of /proc) that grows past the cap while it is read.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orlek::files {

// Caps for the callers' kinds of file: far above what the program writes, low enough that a stray
// file of gigabytes is refused rather than held in memory.
inline constexpr std::size_t state_file_cap = std::size_t{64} << 20;
inline constexpr std::size_t proc_file_cap = std::size_t{16} << 20;

// The whole content; the failure is the system's text ("Is a directory (os error 21)").
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap);

// The same for the file `name` directly in the open folder `folder`, opened without following a link:
// a symbolic link under that name is refused (ELOOP), never read through.
std::expected<std::string, std::string> read_regular_file_in(int folder, std::string_view name, std::size_t cap);

}  // namespace orlek::files
