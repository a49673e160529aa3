/*
 * Receives an HTTP body into a temporary file and renames it over its destination on commit. The
 * constructors differ in how the destination's folder is reached, and create_staged picks the
 * matching StagedFile factory. A successful open fills staged_, which write, finish and commit use
 * without checking, so they must come after it.
 */
#include "files/staged_file_sink.hpp"

#include <algorithm>
#include <utility>

namespace orlek::files {

StagedFileSink::StagedFileSink(std::filesystem::path target, OnSuccess on_success, std::size_t write_buffer)
    : target_(std::move(target)), on_success_(on_success), write_buffer_(write_buffer) {}

StagedFileSink::StagedFileSink(BeneathRoot target, std::size_t write_buffer)
    : beneath_(std::move(target)), on_success_(OnSuccess::replace_target), write_buffer_(write_buffer) {}

StagedFileSink::StagedFileSink(BeneathRoot target, Disk& disk, std::size_t write_buffer)
    : disk_(&disk), beneath_(std::move(target)), on_success_(OnSuccess::replace_target), write_buffer_(write_buffer) {}

StagedFileSink::StagedFileSink(InFolder target, Disk& disk, OnSuccess on_success, std::size_t write_buffer)
    : disk_(&disk), in_folder_(std::move(target)), on_success_(on_success), write_buffer_(write_buffer) {}

std::expected<StagedFile, std::string> StagedFileSink::create_staged(std::size_t buffer) {
  if (in_folder_) {
    // The folder's descriptor has a single owner, so it is moved into the staged file and
    // in_folder_ is emptied.
    InFolder target = std::move(*in_folder_);
    in_folder_.reset();
    return StagedFile::create_unnamed_in(std::move(target.folder), std::move(target.folder_path),
                                         std::move(target.name), buffer, *disk_);
  }
  if (beneath_) return StagedFile::create_beneath(beneath_->root, beneath_->relative, true, buffer, *disk_);
  return StagedFile::create(target_, buffer, *disk_);
}

// With the default buffer, an announced length of 300 gives 300 bytes, 0 gives 1, and an unknown
// length gives write_buffer_.
std::expected<void, std::string> StagedFileSink::open(const core::HttpResponseHead& head) {
  // A small body announced as such gets a buffer of its own size, taken from the heap instead of
  // mapped and unmapped for every file.
  const std::size_t buffer = head.content_length && *head.content_length < write_buffer_
                                 ? std::max<std::size_t>(1, static_cast<std::size_t>(*head.content_length))
                                 : write_buffer_;
  // A body of exactly 16 MiB, or one of unknown length, does not count as large.
  large_body_ = head.content_length && *head.content_length > read_behind_threshold;
  auto created = create_staged(buffer);
  if (!created) return std::unexpected(std::move(created.error()));
  staged_.emplace(std::move(*created));
  return {};
}

std::expected<void, std::string> StagedFileSink::write(std::span<const std::byte> chunk) {
  return staged_->write(chunk);
}

std::expected<void, std::string> StagedFileSink::finish() { return staged_->flush(); }

std::expected<void, std::string> StagedFileSink::commit() {
  // The file stays in staged_ for staged() or take_staged().
  if (on_success_ == OnSuccess::keep_staged) return {};
  // A received file is a copy of what the server holds, checked again by every later verification: its
  // commit waits for no flush (see StagedFile::Durability).
  auto committed = staged_->commit(StagedFile::Durability::left_to_the_system);
  staged_.reset();
  return committed;
}

// StagedFile's destructor removes the uncommitted file; with nothing staged this does nothing.
void StagedFileSink::abandon() { staged_.reset(); }

// Must be called between open, which sets large_body_, and the first write.
bool StagedFileSink::read_body_for(core::WrittenBytesReader& reader) {
  return large_body_ && staged_ && staged_->lend_written_buffers(reader, read_behind_buffer, read_behind_buffers);
}

}  // namespace orlek::files
