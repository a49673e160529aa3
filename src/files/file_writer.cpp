#include "files/file_writer.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/os_error.hpp"
#include "core/tasks.hpp"

namespace orlek::files {
namespace {

std::expected<void, std::string> write_all(int fd, const std::byte* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, std::min(size, file_write_piece));
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::last_os_error_text());
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::unique_ptr<std::byte[]> uninitialised_buffer(std::size_t size) {
  return std::make_unique_for_overwrite<std::byte[]>(size);
}

// The buffers of the readers that ended on this thread, kept for its next one. A buffer's pages cost
// a fault each the first time they are touched (on a virtual machine, the host's work as well: about
// 10 µs a page), so a job of many large files would otherwise pay 1,536 of them for every file. Only
// buffers of one size are kept, as many as one reader uses; they go with the thread (a download job's
// workers end with the job).
class KeptBuffers {
 public:
  std::unique_ptr<std::byte[]> take(std::size_t size) {
    if (size != size_ || buffers_.empty()) return uninitialised_buffer(size);
    auto buffer = std::move(buffers_.back());
    buffers_.pop_back();
    return buffer;
  }

  void keep(std::unique_ptr<std::byte[]> buffer, std::size_t size, std::size_t most) {
    if (!buffer) return;
    if (size != size_) {
      buffers_.clear();
      size_ = size;
    }
    if (buffers_.size() < most) buffers_.push_back(std::move(buffer));
  }

 private:
  std::vector<std::unique_ptr<std::byte[]>> buffers_;
  std::size_t size_ = 0;
};

KeptBuffers& kept_buffers() {
  thread_local KeptBuffers kept;
  return kept;
}

}  // namespace

// Hands the buffers written, in order, to the reader on a thread of its own. The buffers circulate
// between the two threads, so the memory stays bounded and a slow reader holds the writing back
// instead of piling up buffers.
class BufferedFileWriter::ReadingThread {
 public:
  // Throws std::system_error when no thread can be started. The caller keeps one buffer of its own
  // to fill (first_buffer); the others wait for it here. Made and destroyed on the caller's thread.
  ReadingThread(core::WrittenBytesReader& reader, std::size_t buffer_size, std::size_t buffer_count)
      : reader_(reader),
        buffer_size_(buffer_size),
        buffer_count_(buffer_count),
        full_(buffer_count),
        empty_(buffer_count) {
    thread_ = std::jthread([this] { run(); });
    for (std::size_t i = 1; i < buffer_count; ++i) empty_.send(kept_buffers().take(buffer_size));
  }
  // What the reader was not handed yet it never gets; the buffers are kept for the thread's next reader.
  ~ReadingThread() {
    stopping_.store(true);
    full_.close();
    thread_.join();
    empty_.close();
    while (auto buffer = empty_.receive()) give_back(std::move(*buffer));
  }
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;

  [[nodiscard]] std::unique_ptr<std::byte[]> first_buffer() const { return kept_buffers().take(buffer_size_); }
  void give_back(std::unique_ptr<std::byte[]> buffer) const {
    kept_buffers().keep(std::move(buffer), buffer_size_, buffer_count_);
  }

  // Hands a written buffer over and answers an empty one, once there is one.
  std::expected<std::unique_ptr<std::byte[]>, std::string> exchange(std::unique_ptr<std::byte[]> written,
                                                                    std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      ++handed_over_;
    }
    full_.send(Written{std::move(written), size});
    auto empty = empty_.receive();
    if (!empty) return std::unexpected(core::os_error_text(EBADF));  // only while being destroyed
    return std::move(*empty);
  }

  void wait_until_read() {
    std::unique_lock lock(mutex_);
    all_read_.wait(lock, [&] { return read_ == handed_over_; });
  }

 private:
  struct Written {
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
  };

  void run() {
    while (auto buffer = full_.receive()) {
      if (!stopping_.load()) reader_.read(std::span<const std::byte>(buffer->data.get(), buffer->size));
      empty_.send(std::move(buffer->data));
      std::lock_guard lock(mutex_);
      ++read_;
      all_read_.notify_all();
    }
  }

  core::WrittenBytesReader& reader_;
  const std::size_t buffer_size_;
  const std::size_t buffer_count_;
  core::BoundedChannel<Written> full_;
  core::BoundedChannel<std::unique_ptr<std::byte[]>> empty_;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable all_read_;
  std::uint64_t handed_over_ = 0;
  std::uint64_t read_ = 0;
  // Declared last: it is joined (by the destructor, or once the queues are closed) before anything it
  // uses goes.
  std::jthread thread_;
};

BufferedFileWriter BufferedFileWriter::adopt(UniqueFd fd, std::size_t buffer_size) {
  return BufferedFileWriter(std::move(fd), std::max<std::size_t>(1, buffer_size));
}

BufferedFileWriter::BufferedFileWriter(UniqueFd fd, std::size_t buffer_size)
    : fd_(std::move(fd)), buffer_(uninitialised_buffer(buffer_size)), capacity_(buffer_size) {}

BufferedFileWriter::BufferedFileWriter(BufferedFileWriter&& other) noexcept
    : fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      capacity_(std::exchange(other.capacity_, 0)),
      used_(std::exchange(other.used_, 0)),
      reader_(std::move(other.reader_)) {}

BufferedFileWriter::~BufferedFileWriter() {
  if (reader_) reader_->give_back(std::move(buffer_));
}

bool BufferedFileWriter::lend_written_buffers(core::WrittenBytesReader& reader, std::size_t buffer_size,
                                              std::size_t buffer_count) {
  if (reader_ || used_ > 0) return false;
  buffer_size = std::max<std::size_t>(1, buffer_size);
  try {
    // At least two buffers: one filling, one being read.
    reader_ = std::make_unique<ReadingThread>(reader, buffer_size, std::max<std::size_t>(2, buffer_count));
  } catch (const std::system_error&) {
    return false;
  }
  buffer_ = reader_->first_buffer();
  capacity_ = buffer_size;
  return true;
}

std::expected<void, std::string> BufferedFileWriter::write_out_buffer() {
  const std::size_t size = std::exchange(used_, 0);
  if (auto written = write_all(fd_.get(), buffer_.get(), size); !written) return written;
  if (!reader_) return {};
  auto empty = reader_->exchange(std::move(buffer_), size);
  if (!empty) return std::unexpected(std::move(empty.error()));
  buffer_ = std::move(*empty);
  return {};
}

std::expected<void, std::string> BufferedFileWriter::write(std::span<const std::byte> bytes) {
  if (reader_) {
    // Every byte goes through the buffers, which the reader reads after they are written.
    while (!bytes.empty()) {
      const std::size_t taken = std::min(capacity_ - used_, bytes.size());
      std::memcpy(buffer_.get() + used_, bytes.data(), taken);
      used_ += taken;
      bytes = bytes.subspan(taken);
      if (used_ == capacity_) {
        if (auto written = write_out_buffer(); !written) return written;
      }
    }
    return {};
  }
  // A piece that would fill the empty buffer whole goes straight to the file, uncopied: a small file
  // that arrives in one piece is then never copied into memory touched for the first time.
  if (used_ == 0 && bytes.size() >= capacity_) return write_all(fd_.get(), bytes.data(), bytes.size());
  if (used_ + bytes.size() <= capacity_) {
    std::memcpy(buffer_.get() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return {};
  }
  if (auto flushed = write_out_buffer(); !flushed) return flushed;
  if (bytes.size() >= capacity_) return write_all(fd_.get(), bytes.data(), bytes.size());
  std::memcpy(buffer_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
  return {};
}

std::expected<void, std::string> BufferedFileWriter::flush() {
  if (used_ > 0) {
    if (auto written = write_out_buffer(); !written) return written;
  }
  if (reader_) reader_->wait_until_read();
  return {};
}

}  // namespace orlek::files
