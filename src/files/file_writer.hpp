// A file written through a buffer, with the operating system's error texts. The buffers are left
// uninitialised, so a large one costs a small file nothing but the allocation (the pages it never
// touches are never mapped in).
//
// The bytes reach the system in writes of at most `file_write_piece` bytes, whatever the buffer's size.
//
// A writer may also lend its buffers, once written, to a reader on a thread of its own (the digest of
// a downloaded file): the bytes the writer copied anyway are read there, beside the writing, with no
// copy of the reader's own and two hand-overs per buffer.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "core/written_bytes_reader.hpp"
#include "files/unique_fd.hpp"

namespace orlek::files {

// The largest single write. The page cache takes a write in folios as large as the write itself. Up to
// 32 KiB (eight pages) they come from the kernel's per-CPU lists of pages freed a moment ago; larger
// ones from the free blocks, which on a virtual machine whose host takes free memory back (free page
// reporting) the host has to supply again page by page. Writing 512 MiB on such a machine took
// 0.10-2.9 s in 1 MiB writes and 0.11-0.83 s in 64 KiB writes, but a steady 0.16-0.19 s in 32 KiB
// writes. A system call per 32 KiB is little beside the copy it makes.
inline constexpr std::size_t file_write_piece = 32 * 1024;

class BufferedFileWriter {
 public:
  // Writes to a file that is already open for writing, through a buffer of `buffer_size` bytes (0
  // counts as 1).
  static BufferedFileWriter adopt(UniqueFd fd, std::size_t buffer_size = 8192);

  BufferedFileWriter(BufferedFileWriter&&) noexcept;
  BufferedFileWriter& operator=(BufferedFileWriter&&) = delete;
  BufferedFileWriter(const BufferedFileWriter&) = delete;
  BufferedFileWriter& operator=(const BufferedFileWriter&) = delete;
  // A reader still at work is stopped: what it was not handed yet it never gets.
  ~BufferedFileWriter();

  // Before the first write: from now on `buffer_count` buffers of `buffer_size` bytes circulate, each
  // full one written and then handed to `reader` on a thread of the writer's own while the next one
  // fills; every byte goes through them. A slow reader holds the writes back rather than letting
  // buffers pile up. Answers false, and changes nothing, when no thread can be started.
  bool lend_written_buffers(core::WrittenBytesReader& reader, std::size_t buffer_size, std::size_t buffer_count);

  // Copies into the buffer, writing it out whenever it fills.
  std::expected<void, std::string> write(std::span<const std::byte> bytes);
  // Writes out what the buffer holds; with a reader, also waits until it has read everything written.
  std::expected<void, std::string> flush();

  // The file's descriptor, for flushing it to the disk; the writer keeps it.
  [[nodiscard]] int descriptor() const { return fd_.get(); }

 private:
  class ReadingThread;

  BufferedFileWriter(UniqueFd fd, std::size_t buffer_size);
  std::expected<void, std::string> write_out_buffer();

  UniqueFd fd_;
  std::unique_ptr<std::byte[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::unique_ptr<ReadingThread> reader_;
};

}  // namespace orlek::files
