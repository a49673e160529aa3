/*
 * Gathers small writes in a fixed buffer and hands them to a file descriptor in larger runs, while
 * big pieces bypass the buffer. Byte order is kept because buffered bytes are flushed before a
 * later piece goes out. An error may surface only at a later write or flush, so the last write
 * needs a flush whose answer is checked.
 */
#include "core/file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/os_error.hpp"

namespace orlek::core {

std::expected<BufferedFileWriter, std::string> BufferedFileWriter::create(const std::filesystem::path& path,
                                                                          std::size_t buffer_size) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(last_os_error_text());
  return BufferedFileWriter(std::move(fd), buffer_size);
}

BufferedFileWriter BufferedFileWriter::adopt(UniqueFd fd, std::size_t buffer_size) {
  return BufferedFileWriter(std::move(fd), buffer_size);
}

// A size of 0 becomes 1, so the capacity is never zero.
BufferedFileWriter::BufferedFileWriter(UniqueFd fd, std::size_t buffer_size)
    : fd_(std::move(fd)),
      buffer_(std::make_unique_for_overwrite<std::byte[]>(buffer_size == 0 ? 1 : buffer_size)),
      capacity_(buffer_size == 0 ? 1 : buffer_size) {}

// The system may take fewer bytes than offered, so the loop continues from where it stopped; on an
// error, earlier bytes may already be in the file.
std::expected<void, std::string> BufferedFileWriter::write_all(const std::byte* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd_.get(), data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_os_error_text());
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::expected<void, std::string> BufferedFileWriter::write(std::span<const std::byte> bytes) {
  // A piece that would fill the empty buffer whole goes straight to the file, uncopied: a small file
  // that arrives in one piece is then never copied into memory touched for the first time.
  if (used_ == 0 && bytes.size() >= capacity_) return write_all(bytes.data(), bytes.size());
  if (used_ + bytes.size() <= capacity_) {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  // With capacity 8 and 6 bytes held, 2 more just fit, but 3 more first flush the 6.
  if (auto flushed = flush(); !flushed) return flushed;
  if (bytes.size() >= capacity_) return write_all(bytes.data(), bytes.size());
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

std::expected<void, std::string> BufferedFileWriter::flush() {
  if (used_ == 0) return {};
  auto written = write_all(buffer_.get(), used_);
  // Reset even after a failure, so bytes that may have partly reached the file are not written
  // twice.
  used_ = 0;
  return written;
}

}  // namespace orlek::core
