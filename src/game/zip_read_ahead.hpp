// An archive's entries read ahead of their writer, on a thread of their own.
//
// Decompressing an entry takes about as long as writing it, so an extraction that does both on one
// thread keeps the disk waiting while it decompresses and the decompressor waiting while it writes.
// Here a thread of its own opens the entries in the directory's order and decompresses their content
// a few blocks ahead, while the caller takes them one after another with the calls of ZipReader: the
// entries, their contents and every failure come in the reader's order and with its texts, and the
// caller alone decides what is written. The content's CRC-32 is checked on the caller's side as it
// takes the blocks, which keeps the reading thread, the slower of the two, to the decompression. The
// content of an entry that the caller passes over is read and dropped; after an entry that cannot be
// opened, nothing more is read. What is read ahead is bounded (a few blocks), however large the
// entries are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/tasks.hpp"
#include "game/zip_reader.hpp"

namespace orlek::game {

class ZipReadAhead final : public EntryContentSource {
 public:
  // Takes the reader over and starts reading its entries. Fails (std::system_error) only when no
  // thread can be started.
  explicit ZipReadAhead(ZipReader reader);
  // Stops the reading thread, however far it got.
  ~ZipReadAhead();
  ZipReadAhead(const ZipReadAhead&) = delete;
  ZipReadAhead& operator=(const ZipReadAhead&) = delete;

  [[nodiscard]] std::size_t entry_count() const { return entry_count_; }

  // The next entry, as ZipReader::next_entry answers it; what is left of the content of the entry
  // before is dropped. An exception of the reading thread is thrown again here or in read_content.
  std::expected<ZipEntry, std::string> next_entry();

  // The content of the entry that next_entry opened last, block by block, with the reader's answer.
  std::expected<void, std::string> read_content(const ContentSink& sink) override;

  [[nodiscard]] std::optional<FileIdentity> file_identity() const override { return identity_; }

 private:
  // What the reading thread hands over: the start of an entry, a block of its content, its end, or
  // any two or all three of these at once (a small entry comes in one piece).
  struct Piece {
    // On an entry's first piece: the entry, or why it could not be opened.
    std::optional<std::expected<ZipEntry, std::string>> opened;
    std::unique_ptr<std::byte[]> data;
    std::size_t size = 0;
    // On an opened entry's last piece: how the reading of its content ended.
    std::optional<std::expected<void, std::string>> ended;
    // What the reading thread threw, to be thrown again on the caller's thread.
    std::exception_ptr failure;
  };

  void read_entries();
  void read_all_entries();
  std::optional<Piece> receive();
  void recycle(Piece& piece);
  void drop_rest_of_entry();

  ZipReader reader_;
  const std::size_t entry_count_;
  const std::optional<FileIdentity> identity_;
  core::BoundedChannel<Piece> full_;
  core::BoundedChannel<std::unique_ptr<std::byte[]>> free_;
  // The piece at hand of the entry being taken, while its content has not been taken whole.
  std::optional<Piece> at_hand_;
  // The CRC-32 that the entry being taken declares. The reading thread leaves the check to this side,
  // which waits for the disk more than for anything else, so that it does not slow the decompression.
  std::uint32_t declared_crc_ = 0;
  // Declared last: started once everything it uses stands, and joined before any of it goes.
  std::jthread thread_;
};

}  // namespace orlek::game
