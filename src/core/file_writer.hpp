// A file written through a fixed-size buffer, with the operating system's error texts. The buffer is
// left uninitialised, so a large one costs a small file nothing but the allocation (the pages it
// never touches are never mapped in).
#pragma once

#include <cstddef>
#include <memory>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "core/unique_fd.hpp"

namespace orlek::core {

class BufferedFileWriter {
 public:
  // Creates the file or truncates it; the failure is the system's text.
  static std::expected<BufferedFileWriter, std::string> create(const std::filesystem::path& path,
                                                               std::size_t buffer_size = 8192);
  // Writes to a file that is already open for writing.
  static BufferedFileWriter adopt(UniqueFd fd, std::size_t buffer_size = 8192);

  // Copies into the buffer, writing it out whenever it fills.
  std::expected<void, std::string> write(std::span<const std::byte> bytes);
  // Writes out what the buffer holds.
  std::expected<void, std::string> flush();

 private:
  BufferedFileWriter(UniqueFd fd, std::size_t buffer_size);
  std::expected<void, std::string> write_all(const std::byte* data, std::size_t size);

  UniqueFd fd_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
};

}  // namespace orlek::core
