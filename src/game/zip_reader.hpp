// The ZIP reader of the program: an archive from a file or from bytes in memory, its entries one after
// another with their stored names, and each entry's content streamed in blocks.
//
// The central directory is read here, so that every entry keeps the name exactly as it is stored (UTF-8
// when the entry is flagged as UTF-8, else code page 437; a backslash or a NUL stays what it is) and the
// entry count is known before anything is read. Entries come in the directory's order. libarchive
// decompresses each entry from a view of its own: a local header rebuilt from the directory record
// (method, CRC, sizes), then the entry's stored bytes; stored, deflate, bzip2 and zstd entries, ZIP64,
// with its CRC check. The reader never hands out more than an entry's declared size, and content that
// is shorter or longer than declared, or fails its CRC, is an error. An archive without entries is a
// valid archive with none.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orlek::game {

struct ZipEntry {
  // 0-based position among the archive's entries.
  std::size_t index = 0;
  std::string name;
  // The name ends with "/".
  bool is_folder = false;
  // Uncompressed size as the central directory declares it.
  std::uint64_t declared_size = 0;
  // The content's CRC-32 as the central directory declares it.
  std::uint32_t crc = 0;
};

struct ZipOpenError {
  enum class Kind {
    cannot_open,       // the archive file could not be opened
    unreadable,        // not a ZIP archive, a damaged directory, a multi-disk archive, an I/O failure
    too_many_entries,  // the directory lists more entries than the caller accepts; nothing was read
  };
  Kind kind = Kind::unreadable;
  std::string message;
  // The number of entries the directory lists (for too_many_entries).
  std::uint64_t entry_count = 0;
};

// The device and inode of an archive read from a file, so that a writer can recognise the archive.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Receives the content of an entry block by block; an error ends the read with that text.
using ContentSink = std::function<std::expected<void, std::string>(std::span<const std::byte>)>;

// The content of the entry opened last, as a writer takes it: from the reader itself, or from one that
// reads ahead on a thread of its own.
class EntryContentSource {
 public:
  // Streams the content of the entry opened last. Call it at most once per entry.
  virtual std::expected<void, std::string> read_content(const ContentSink& sink) = 0;
  // The archive file's identity; none for an archive in memory.
  [[nodiscard]] virtual std::optional<FileIdentity> file_identity() const = 0;

 protected:
  EntryContentSource() = default;
  EntryContentSource(const EntryContentSource&) = default;
  EntryContentSource& operator=(const EntryContentSource&) = default;
  ~EntryContentSource() = default;
};

class ZipReader final : public EntryContentSource {
 public:
  // Opens an archive file and reads its central directory. A directory of more than `entry_limit`
  // entries is refused before its records are read.
  static std::expected<ZipReader, ZipOpenError> open_file(const std::filesystem::path& path, std::uint64_t entry_limit);
  // The same for an archive held in memory; the reader keeps the bytes.
  static std::expected<ZipReader, ZipOpenError> open_bytes(std::string bytes, std::uint64_t entry_limit);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  [[nodiscard]] std::size_t entry_count() const;

  // Opens the next entry, in central-directory order. Fails for an encrypted entry, one whose
  // compression method is not stored, deflate, bzip2 or zstd, or one without its local header.
  std::expected<ZipEntry, std::string> next_entry();

  // Streams the content of the entry that next_entry opened last. Call it at most once per entry.
  std::expected<void, std::string> read_content(const ContentSink& sink) override;
  // From the next entry on, read_content leaves the CRC-32 unchecked (every other check stays): for a
  // caller that checks the content against ZipEntry::crc itself (content_crc, crc_mismatch_text), so
  // that the check can run beside the decompression instead of after it.
  void leave_crc_check_to_caller();

  // The archive file's identity; none for an archive in memory.
  [[nodiscard]] std::optional<FileIdentity> file_identity() const override;

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The CRC-32 of an entry's content so far, carried on over `block` (0 before the first block).
std::uint32_t content_crc(std::uint32_t crc, std::span<const std::byte> block);
// The reader's failure text for content whose CRC-32 is not the declared one.
std::string crc_mismatch_text(std::uint32_t computed, std::uint32_t declared);

// A name as code page 437 text, converted to UTF-8.
std::string decode_cp437(std::string_view bytes);

// Where the end-of-central-directory record's signature (50 4B 05 06) begins in the last bytes of an
// archive: the last place, searched from the end, at which at least `room` bytes of `tail` start. None
// when no signature is met.
std::optional<std::size_t> find_end_record_signature(std::span<const unsigned char> tail, std::size_t room);

}  // namespace orlek::game
