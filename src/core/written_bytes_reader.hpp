// What reads a body's or a file's bytes as they are written, for a digest computed beside the writing
// (files/file_writer.hpp lends its buffers to one; the transfer's checks are one).
#pragma once

#include <cstddef>
#include <span>

namespace orlek::core {

// Takes a file's bytes in order, once they are written.
class WrittenBytesReader {
 public:
  virtual ~WrittenBytesReader() = default;
  virtual void read(std::span<const std::byte> bytes) = 0;
};

}  // namespace orlek::core
