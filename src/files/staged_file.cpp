#include "files/staged_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/os_error.hpp"
#include "files/beneath.hpp"
#include "files/durable.hpp"
#include "files/staging.hpp"

namespace orlek::files {
namespace {

namespace fs = std::filesystem;

// The destination's folder as the caller named it, links included. A folder that may be written but
// not read is still reached, through a descriptor that serves the *at calls but cannot be flushed.
std::expected<UniqueFd, std::string> open_destination_folder(const fs::path& folder) {
  const char* path = folder.empty() ? "." : folder.c_str();
  UniqueFd fd(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd && errno == EACCES) fd.reset(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(core::last_os_error_text());
  return fd;
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const fs::path& destination, std::size_t buffer_size,
                                                          Disk& disk) {
  auto folder = open_destination_folder(destination.parent_path());
  if (!folder) return std::unexpected(std::move(folder.error()));
  return create_in(std::move(*folder), destination.parent_path(), destination.filename().string(), buffer_size, disk);
}

std::expected<StagedFile, std::string> StagedFile::create_beneath(const fs::path& root, std::string_view relative,
                                                                  bool create_folders, std::size_t buffer_size,
                                                                  Disk& disk) {
  auto entry = open_parent_beneath(root, relative, create_folders);
  if (!entry) return std::unexpected(core::os_error_text(entry.error().error));
  const std::size_t slash = relative.find_last_of('/');
  fs::path folder_path = slash == std::string_view::npos ? root : root / relative.substr(0, slash);
  return create_in(std::move(entry->folder), std::move(folder_path), std::move(entry->name), buffer_size, disk);
}

std::expected<StagedFile, std::string> StagedFile::create_in(UniqueFd folder, fs::path folder_path, std::string name,
                                                             std::size_t buffer_size, Disk& disk) {
  auto staging = open_staging_file_in(folder.get(), name);
  if (!staging) return std::unexpected(std::move(staging.error()));
  fs::path temporary_path = folder_path / staging->path;
  return StagedFile(std::move(folder), std::move(name), std::move(staging->path), std::move(temporary_path),
                    BufferedFileWriter::adopt(std::move(staging->fd), buffer_size), disk);
}

std::expected<StagedFile, std::string> StagedFile::create_unnamed_in(UniqueFd folder, fs::path folder_path,
                                                                     std::string name, std::size_t buffer_size,
                                                                     Disk& disk) {
  auto file = open_unnamed_file_in(folder.get());
  if (!file) return create_in(std::move(folder), std::move(folder_path), std::move(name), buffer_size, disk);
  StagedFile staged(std::move(folder), std::move(name), fs::path(), std::move(folder_path),
                    BufferedFileWriter::adopt(std::move(*file), buffer_size), disk);
  staged.unnamed_ = true;
  return staged;
}

StagedFile::StagedFile(UniqueFd folder, std::string destination, fs::path temporary, fs::path temporary_path,
                       BufferedFileWriter writer, Disk& disk)
    : disk_(&disk),
      folder_(std::move(folder)),
      destination_(std::move(destination)),
      temporary_(std::move(temporary)),
      temporary_path_(std::move(temporary_path)),
      writer_(std::move(writer)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : disk_(other.disk_),
      folder_(std::move(other.folder_)),
      destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, fs::path())),
      unnamed_(std::exchange(other.unnamed_, false)),
      temporary_path_(std::exchange(other.temporary_path_, fs::path())),
      writer_(std::move(other.writer_)) {
  other.writer_.reset();
}

StagedFile::~StagedFile() { (void)discard(); }

std::expected<void, std::string> StagedFile::discard() {
  if (unnamed_) {
    // Its last descriptor closed, a file without a name is gone.
    writer_.reset();
    unnamed_ = false;
    temporary_path_.clear();
    return {};
  }
  if (temporary_.empty()) return {};
  // Removed while the writer still holds its lock, so no other writer takes the name over meanwhile.
  const std::error_code error = disk_->remove_file_at(folder_.get(), temporary_);
  writer_.reset();
  temporary_.clear();
  temporary_path_.clear();
  if (error && error.value() != ENOENT) return std::unexpected(core::os_error_text(error));
  return {};
}

std::expected<void, std::string> StagedFile::write(std::span<const std::byte> bytes) {
  if (!writer_) return std::unexpected(core::os_error_text(EBADF));
  return writer_->write(bytes);
}

std::expected<void, std::string> StagedFile::write(std::string_view text) {
  return write(std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<void, std::string> StagedFile::flush() {
  if (!writer_) return std::unexpected(core::os_error_text(EBADF));
  return writer_->flush();
}

bool StagedFile::lend_written_buffers(core::WrittenBytesReader& reader, std::size_t buffer_size,
                                      std::size_t buffer_count) {
  return writer_ && writer_->lend_written_buffers(reader, buffer_size, buffer_count);
}

std::expected<void, std::string> StagedFile::read_back(core::WrittenBytesReader& reader, std::uint64_t from,
                                                       std::span<std::byte> buffer) {
  if (auto flushed = flush(); !flushed) return flushed;
  if (buffer.empty()) return std::unexpected(core::os_error_text(EINVAL));
  auto offset = static_cast<off_t>(from);
  while (true) {
    const ssize_t got = ::pread(writer_->descriptor(), buffer.data(), buffer.size(), offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::last_os_error_text());
    }
    if (got == 0) return {};
    reader.read(buffer.first(static_cast<std::size_t>(got)));
    offset += got;
  }
}

std::expected<void, std::string> StagedFile::start_storing() {
  if (auto flushed = flush(); !flushed) return flushed;
  // Only a hint: where the system cannot start the writing early, the commit's flush does it all.
  (void)::sync_file_range(writer_->descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return {};
}

std::expected<void, std::string> StagedFile::commit(Durability durability) {
  const bool flushed = durability == Durability::flushed;
  if (!writer_) return std::unexpected(core::os_error_text(EBADF));
  if (auto written = writer_->flush(); !written) {
    (void)discard();
    return written;
  }
  // The content reaches the disk before its name does: a rename made durable first could leave an
  // empty file at the destination after a power loss.
  if (auto error = flushed ? sync_descriptor(writer_->descriptor()) : std::error_code{}) {
    (void)discard();
    return std::unexpected(core::os_error_text(error));
  }
  // The rename happens while the lock is held; the file is closed right after, before anyone may run it.
  const std::error_code error = unnamed_ ? disk_->name_unnamed_at(writer_->descriptor(), folder_.get(), destination_)
                                         : disk_->rename_at(folder_.get(), temporary_, destination_);
  if (error) {
    (void)discard();
    return std::unexpected(core::os_error_text(error));
  }
  writer_.reset();
  unnamed_ = false;
  temporary_.clear();
  temporary_path_.clear();
  // The destination holds the new content from the rename on; a folder that cannot be flushed cannot
  // undo that, and only the rename's durability over a power loss stays the system's.
  if (flushed) (void)sync_folder_entries(folder_.get());
  return {};
}

std::expected<void, std::string> replace_file_content(const fs::path& destination, std::string_view content,
                                                      Disk& disk) {
  auto staged = StagedFile::create(destination, staged_file_buffer, disk);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (auto written = staged->write(content); !written) return written;
  return staged->commit();
}

}  // namespace orlek::files
