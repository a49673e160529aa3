/*
 * Carries a replacement file from creation to rename. create() takes a locked temporary file from
 * the staging code and wraps its descriptor in a buffered writer; writes go through that buffer
 * until commit() flushes it and renames the file. The object is live while writer_ is set: after a
 * commit, discard or move, write, flush and commit answer EBADF, while discard succeeds without
 * doing anything.
 */
#include "core/staged_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/os_error.hpp"
#include "core/staging.hpp"

namespace orlek::core {
namespace {

namespace fs = std::filesystem;

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const fs::path& destination, std::size_t buffer_size) {
  auto staging = open_staging_file(destination);
  if (!staging) return std::unexpected(std::move(staging.error()));
  return StagedFile(destination, std::move(staging->path), BufferedFileWriter::adopt(std::move(staging->fd), buffer_size));
}

StagedFile::StagedFile(fs::path destination, fs::path temporary, BufferedFileWriter writer)
    : destination_(std::move(destination)), temporary_(std::move(temporary)), writer_(std::move(writer)) {}

// The moved-from object must end with an empty temporary_, or its destructor would unlink the file
// that the new owner is still writing.
StagedFile::StagedFile(StagedFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, fs::path())),
      writer_(std::move(other.writer_)) {
  // Moving from an optional leaves it engaged, so the writer is dropped explicitly for later calls
  // to get EBADF.
  other.writer_.reset();
}

StagedFile::~StagedFile() { (void)discard(); }

std::expected<void, std::string> StagedFile::discard() {
  if (temporary_.empty()) return {};
  // Removed while the writer still holds its lock, so no other writer takes the name over meanwhile.
  const int removed = ::unlink(temporary_.c_str());
  // Saved at once, since closing the writer below may overwrite errno.
  const int error = errno;
  writer_.reset();
  temporary_.clear();
  // A file that is already gone counts as discarded.
  if (removed != 0 && error != ENOENT) return std::unexpected(os_error_text(error));
  return {};
}

std::expected<void, std::string> StagedFile::write(std::span<const std::byte> bytes) {
  if (!writer_) return std::unexpected(os_error_text(EBADF));
  return writer_->write(bytes);
}

std::expected<void, std::string> StagedFile::write(std::string_view text) {
  return write(std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<void, std::string> StagedFile::flush() {
  if (!writer_) return std::unexpected(os_error_text(EBADF));
  return writer_->flush();
}

std::expected<void, std::string> StagedFile::commit() {
  if (!writer_) return std::unexpected(os_error_text(EBADF));
  if (auto flushed = writer_->flush(); !flushed) {
    (void)discard();
    // Still the flush failure: the result of the cleanup does not replace it.
    return flushed;
  }
  // The rename happens while the lock is held; the file is closed right after, before anyone may run it.
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    const int error = errno;
    (void)discard();
    return std::unexpected(os_error_text(error));
  }
  // Clearing the path as well keeps the destructor from unlinking a name that no longer belongs to
  // this object.
  writer_.reset();
  temporary_.clear();
  return {};
}

// A failed write returns early, and the destructor of `staged` then removes the temporary file.
std::expected<void, std::string> replace_file_content(const fs::path& destination, std::string_view content) {
  auto staged = StagedFile::create(destination);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (auto written = staged->write(content); !written) return written;
  return staged->commit();
}

}  // namespace orlek::core
