#include "game/zip_reader.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <string_view>
#include <vector>

#include "core/os_error.hpp"
#include "files/opened_file.hpp"
#include "files/unique_fd.hpp"

namespace orlek::game {
namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::size_t end_record_size = 22;
constexpr std::size_t zip64_locator_size = 20;
constexpr std::size_t zip64_end_record_size = 56;
constexpr std::size_t central_header_size = 46;
constexpr std::size_t local_header_size = 30;
constexpr std::size_t max_comment_size = 0xFFFF;
constexpr std::uint16_t flag_encrypted = 0x0001;
constexpr std::uint16_t flag_utf8_name = 0x0800;
constexpr std::size_t archive_block_size = 128 * 1024;
constexpr std::size_t directory_window = 64 * 1024;

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}
const unsigned char* bytes_of(const std::string& text, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(text.data()) + at;
}

bool is_supported_method(std::uint16_t method) { return method == 0 || method == 8 || method == 12 || method == 93; }

std::string method_name(std::uint16_t method) {
  switch (method) {
    case 1:
      return "shrink";
    case 6:
      return "implode";
    case 9:
      return "deflate64";
    case 14:
      return "lzma";
    case 95:
      return "xz";
    case 96:
      return "jpeg";
    case 97:
      return "wavpack";
    case 98:
      return "ppmd";
    case 99:
      return "aes";
    default:
      return "unknown";
  }
}

struct ArchiveFree {
  void operator()(archive* handle) const { archive_read_free(handle); }
};
using ArchiveHandle = std::unique_ptr<archive, ArchiveFree>;

// One record of the central directory.
struct CentralRecord {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t declared_size = 0;
  std::uint64_t local_offset = 0;
  // The name's and the extra field's lengths as stored in the directory: the local header usually
  // repeats them.
  std::uint16_t stored_name_length = 0;
  std::uint16_t extra_length = 0;
};

void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
  put16(out, static_cast<std::uint16_t>(value >> 16));
}
void put64(std::string& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
  put32(out, static_cast<std::uint32_t>(value >> 32));
}

// A local header that says what the directory record says: method, CRC and both sizes (in a ZIP64
// extra field where they need it), no data descriptor, no encryption. libarchive reads the entry's
// stored bytes behind it and checks them against these values.
std::string local_header_from(const CentralRecord& record) {
  const bool zip64 = record.compressed_size >= 0xFFFFFFFF || record.declared_size >= 0xFFFFFFFF;
  std::string header;
  put32(header, local_header_signature);
  put16(header, zip64 ? 45 : 20);  // version needed to extract
  put16(header, 0);                // flags
  put16(header, record.method);
  put16(header, 0);       // time
  put16(header, 0x0021);  // date: 1980-01-01
  put32(header, record.crc);
  put32(header, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(record.compressed_size));
  put32(header, zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(record.declared_size));
  put16(header, 1);               // name length: the name comes from the directory, not from here
  put16(header, zip64 ? 20 : 0);  // extra field length
  header += 'e';
  if (zip64) {
    put16(header, 0x0001);
    put16(header, 16);
    put64(header, record.declared_size);
    put64(header, record.compressed_size);
  }
  return header;
}

// libarchive's message for the last failure, without the line end that some of them carry.
std::string library_error(archive* handle) {
  const char* text = archive_error_string(handle);
  std::string message = text != nullptr ? text : "unknown archive error";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

ZipOpenError unreadable(std::string message) { return {ZipOpenError::Kind::unreadable, std::move(message), 0}; }

}  // namespace

std::optional<std::size_t> find_end_record_signature(std::span<const unsigned char> tail, std::size_t room) {
  constexpr std::array<unsigned char, 4> signature = {0x50, 0x4B, 0x05, 0x06};
  if (tail.size() < std::max(room, signature.size())) return std::nullopt;
  for (std::size_t at = tail.size() - std::max(room, signature.size()) + 1; at-- > 0;) {
    if (std::equal(signature.begin(), signature.end(), tail.begin() + static_cast<std::ptrdiff_t>(at))) return at;
  }
  return std::nullopt;
}

std::string decode_cp437(std::string_view bytes) {
  // The upper half of code page 437; the lower half is ASCII.
  static constexpr std::array<char16_t, 128> upper_half = {
      0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
      0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
      0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
      0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
      0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
      0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
      0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
      0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
      0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
      0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
  std::string out;
  out.reserve(bytes.size());
  for (char byte : bytes) {
    auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      out += byte;
      continue;
    }
    char16_t point = upper_half[code - 0x80];
    if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
    } else {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

namespace {

// The archive's bytes: a file read with pread, or a copy held in memory. The bytes live on the heap so
// that libarchive's view of them survives a move of the reader.
struct ArchiveSource {
  std::unique_ptr<const std::string> bytes;
  files::UniqueFd fd;
  std::uint64_t size = 0;
  // Where the blocks of a file's entries are read into, made once for the reader and reused: a fresh
  // (and zero-filled) buffer for every block would cost more than reading a small entry.
  std::unique_ptr<std::byte[]> block;

  // Exactly `length` bytes at `offset`, or the reason they cannot be had.
  std::expected<std::string, std::string> read_at(std::uint64_t offset, std::size_t length) const {
    if (offset > size || length > size - offset) return std::unexpected(std::string("unexpected end of archive"));
    if (bytes) return bytes->substr(static_cast<std::size_t>(offset), length);
    std::string out(length, '\0');
    if (auto read = read_exactly(out.data(), offset, length); !read) return std::unexpected(read.error());
    return out;
  }

  // The same bytes, seen in place for an archive in memory and read into `block` for a file; valid until
  // the next call. At most block_capacity bytes.
  std::expected<std::span<const std::byte>, std::string> view_at(std::uint64_t offset, std::size_t length) {
    if (offset > size || length > size - offset) return std::unexpected(std::string("unexpected end of archive"));
    if (bytes) return std::as_bytes(std::span(*bytes).subspan(static_cast<std::size_t>(offset), length));
    if (!block) block = std::make_unique_for_overwrite<std::byte[]>(block_capacity);
    if (auto read = read_exactly(block.get(), offset, length); !read) return std::unexpected(read.error());
    return std::span<const std::byte>(block.get(), length);
  }

  // A local header with the longest name and extra field, and one block of data behind it.
  static constexpr std::size_t block_capacity = local_header_size + 2 * 0xFFFF + archive_block_size;

 private:
  std::expected<void, std::string> read_exactly(void* into, std::uint64_t offset, std::size_t length) const {
    auto* out = static_cast<char*>(into);
    std::size_t done = 0;
    while (done < length) {
      auto got = files::read_at(fd.get(), std::as_writable_bytes(std::span(out + done, length - done)), offset + done);
      if (!got) return std::unexpected(core::os_error_text(got.error()));
      if (*got == 0) return std::unexpected(std::string("unexpected end of archive"));
      done += *got;
    }
    return {};
  }
};

}  // namespace

// What libarchive reads of one entry: the rebuilt local header, then the entry's stored bytes.
struct EntryView {
  ArchiveSource* source = nullptr;
  std::string header;
  bool header_given = false;
  // Stored bytes already read together with the entry's local header, not yet handed out.
  std::span<const std::byte> pending;
  std::uint64_t next_offset = 0;  // where the stored bytes not yet read begin in the archive
  std::uint64_t left = 0;         // how many stored bytes are still to be read from there

  static la_ssize_t read(archive* handle, void* client, const void** buffer) {
    auto& view = *static_cast<EntryView*>(client);
    if (!view.header_given) {
      view.header_given = true;
      *buffer = view.header.data();
      return static_cast<la_ssize_t>(view.header.size());
    }
    if (!view.pending.empty()) {
      *buffer = view.pending.data();
      const std::size_t length = view.pending.size();
      view.pending = {};
      return static_cast<la_ssize_t>(length);
    }
    if (view.left == 0) return 0;
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(archive_block_size, view.left));
    auto bytes = view.source->view_at(view.next_offset, length);
    if (!bytes) {
      archive_set_error(handle, EIO, "%s", bytes.error().c_str());
      return -1;
    }
    view.next_offset += length;
    view.left -= length;
    *buffer = bytes->data();
    return static_cast<la_ssize_t>(length);
  }
};

struct ZipReader::State {
  ArchiveSource source;
  std::optional<FileIdentity> identity;
  std::vector<CentralRecord> records;  // in central-directory order
  // What lies before the archive proper (a self-extracting stub): added to every recorded offset.
  std::uint64_t base = 0;
  // The open entry: libarchive reads it from `view`, so the handle goes before the view changes.
  EntryView view;
  ArchiveHandle handle;
  // The header of the open entry, owned by libarchive until the handle goes.
  archive_entry* header = nullptr;
  std::size_t next = 0;
  bool entry_open = false;
  bool check_crc = true;

  std::expected<void, ZipOpenError> load(std::uint64_t entry_limit);
  std::expected<void, std::string> open_entry(const CentralRecord& record);
};

namespace {

// Reads a region of the archive front to back through a window, for the central directory.
class DirectoryCursor {
 public:
  DirectoryCursor(const ArchiveSource& state, std::uint64_t start, std::uint64_t end)
      : state_(state), position_(start), end_(end), window_start_(start) {}

  std::expected<std::string, std::string> take(std::size_t length) {
    if (length > end_ - position_) return std::unexpected(std::string("central directory record runs past its end"));
    while (window_.size() - used_ < length) {
      std::uint64_t window_end = window_start_ + window_.size();
      auto more = std::min<std::uint64_t>(std::max(directory_window, length), end_ - window_end);
      auto read = state_.read_at(window_end, static_cast<std::size_t>(more));
      if (!read) return std::unexpected(read.error());
      window_.erase(0, used_);
      window_start_ += used_;
      used_ = 0;
      window_ += *read;
    }
    std::string out = window_.substr(used_, length);
    used_ += length;
    position_ += length;
    return out;
  }

 private:
  const ArchiveSource& state_;
  std::uint64_t position_;
  std::uint64_t end_;
  std::uint64_t window_start_;
  std::string window_;
  std::size_t used_ = 0;
};

struct EndRecord {
  std::uint64_t entry_count = 0;
  std::uint64_t directory_size = 0;
  // Where the directory begins, as the archive records it (relative to the archive's own start).
  std::uint64_t directory_offset = 0;
  // Where the directory ends in the file (the start of the end records that follow it).
  std::uint64_t directory_end = 0;
};

std::expected<EndRecord, std::string> read_end_record(const ArchiveSource& state) {
  const std::string not_zip = "not a ZIP archive: the end of central directory record is missing";
  if (state.size < end_record_size) return std::unexpected(not_zip);
  std::uint64_t tail_length = std::min<std::uint64_t>(state.size, end_record_size + max_comment_size);
  std::uint64_t tail_start = state.size - tail_length;
  auto tail = state.read_at(tail_start, static_cast<std::size_t>(tail_length));
  if (!tail) return std::unexpected(tail.error());

  auto found = find_end_record_signature({bytes_of(*tail), tail->size()}, end_record_size);
  if (!found) return std::unexpected(not_zip);
  const unsigned char* end = bytes_of(*tail, *found);
  std::uint64_t end_position = tail_start + *found;

  std::uint32_t disk = le16(end + 4);
  std::uint32_t directory_disk = le16(end + 6);
  std::uint64_t entries_on_disk = le16(end + 8);
  EndRecord record{le16(end + 10), le32(end + 12), le32(end + 16), end_position};

  if (end_position >= zip64_locator_size) {
    auto locator = state.read_at(end_position - zip64_locator_size, zip64_locator_size);
    if (locator && le32(bytes_of(*locator)) == zip64_locator_signature) {
      if (le32(bytes_of(*locator, 16)) > 1)
        return std::unexpected(std::string("multi-disk ZIP archives are not supported"));
      // The ZIP64 end record normally sits right before its locator; its recorded offset is tried first.
      std::uint64_t recorded = le64(bytes_of(*locator, 8));
      std::uint64_t adjacent = end_position - zip64_locator_size >= zip64_end_record_size
                                   ? end_position - zip64_locator_size - zip64_end_record_size
                                   : recorded;
      std::optional<std::string> end64;
      std::uint64_t end64_position = 0;
      for (std::uint64_t candidate : {recorded, adjacent}) {
        auto read = state.read_at(candidate, zip64_end_record_size);
        if (read && le32(bytes_of(*read)) == zip64_end_signature) {
          end64 = std::move(*read);
          end64_position = candidate;
          break;
        }
      }
      if (!end64) return std::unexpected(std::string("damaged ZIP64 end of central directory record"));
      const unsigned char* p = bytes_of(*end64);
      disk = le32(p + 16);
      directory_disk = le32(p + 20);
      entries_on_disk = le64(p + 24);
      record = {le64(p + 32), le64(p + 40), le64(p + 48), end64_position};
    }
  }
  if (disk != 0 || directory_disk != 0 || entries_on_disk != record.entry_count) {
    return std::unexpected(std::string("multi-disk ZIP archives are not supported"));
  }
  if (record.directory_size > record.directory_end) {
    return std::unexpected(std::string("damaged central directory: it is larger than the archive before it"));
  }
  return record;
}

// The sizes and offset that a ZIP64 extra field carries for the fields written as all ones.
void apply_zip64_extra(const std::string& extra, bool size_in_extra, bool compressed_in_extra, bool offset_in_extra,
                       CentralRecord& record) {
  std::size_t at = 0;
  while (at + 4 <= extra.size()) {
    std::uint16_t id = le16(bytes_of(extra, at));
    std::uint16_t length = le16(bytes_of(extra, at + 2));
    std::size_t data = at + 4;
    if (data + length > extra.size()) return;
    if (id == 0x0001) {
      std::size_t field = data;
      auto next64 = [&](std::uint64_t& target) {
        if (field + 8 <= data + length) {
          target = le64(bytes_of(extra, field));
          field += 8;
        }
      };
      if (size_in_extra) next64(record.declared_size);
      if (compressed_in_extra) next64(record.compressed_size);
      if (offset_in_extra) next64(record.local_offset);
      return;
    }
    at = data + length;
  }
}

struct Directory {
  std::vector<CentralRecord> records;
  std::uint64_t base = 0;
};

std::expected<Directory, ZipOpenError> read_directory(const ArchiveSource& source, std::uint64_t entry_limit) {
  auto end = read_end_record(source);
  if (!end) return std::unexpected(unreadable(end.error()));
  if (end->entry_count > entry_limit) {
    return std::unexpected(ZipOpenError{ZipOpenError::Kind::too_many_entries,
                                        "too many entries: " + std::to_string(end->entry_count), end->entry_count});
  }
  // Archives with data before them (self-extracting ones) keep offsets relative to their own start, so
  // the directory is found by its size, back from the end records, and the difference is the base.
  std::uint64_t directory_start = end->directory_end - end->directory_size;
  if (end->directory_offset > directory_start) {
    return std::unexpected(unreadable("damaged central directory: it begins past the place it is found"));
  }
  Directory directory{{}, directory_start - end->directory_offset};
  DirectoryCursor cursor(source, directory_start, end->directory_end);
  std::vector<CentralRecord>& records = directory.records;
  records.reserve(static_cast<std::size_t>(end->entry_count));
  for (std::uint64_t i = 0; i < end->entry_count; ++i) {
    auto fixed = cursor.take(central_header_size);
    if (!fixed) return std::unexpected(unreadable("damaged central directory: " + fixed.error()));
    const unsigned char* p = bytes_of(*fixed);
    if (le32(p) != central_header_signature) {
      return std::unexpected(
          unreadable("damaged central directory: record " + std::to_string(i) + " has no central header signature"));
    }
    CentralRecord record;
    record.flags = le16(p + 8);
    record.method = le16(p + 10);
    record.crc = le32(p + 16);
    std::uint32_t compressed32 = le32(p + 20);
    std::uint32_t size32 = le32(p + 24);
    std::uint16_t name_length = le16(p + 28);
    std::uint16_t extra_length = le16(p + 30);
    std::uint16_t comment_length = le16(p + 32);
    std::uint32_t offset32 = le32(p + 42);
    record.compressed_size = compressed32;
    record.declared_size = size32;
    record.local_offset = offset32;
    record.stored_name_length = name_length;
    record.extra_length = extra_length;
    auto name = cursor.take(name_length);
    auto extra = name ? cursor.take(extra_length) : name;
    auto comment = extra ? cursor.take(comment_length) : extra;
    if (!comment) return std::unexpected(unreadable("damaged central directory: " + comment.error()));
    apply_zip64_extra(*extra, size32 == 0xFFFFFFFF, compressed32 == 0xFFFFFFFF, offset32 == 0xFFFFFFFF, record);
    record.name = (record.flags & flag_utf8_name) ? std::move(*name) : decode_cp437(*name);
    records.push_back(std::move(record));
  }
  // Two records that share one local header would give one entry twice (the overlapping-entry trick),
  // so such an archive is refused.
  std::vector<std::uint64_t> offsets;
  offsets.reserve(records.size());
  for (const CentralRecord& record : records) offsets.push_back(record.local_offset);
  std::ranges::sort(offsets);
  if (std::ranges::adjacent_find(offsets) != offsets.end()) {
    return std::unexpected(unreadable("damaged central directory: two entries share one local header"));
  }
  return directory;
}

}  // namespace

std::expected<void, ZipOpenError> ZipReader::State::load(std::uint64_t entry_limit) {
  auto directory = read_directory(source, entry_limit);
  if (!directory) return std::unexpected(directory.error());
  records = std::move(directory->records);
  base = directory->base;
  return {};
}

// Each entry gets a reader of its own over its own view of the archive, so that entries can be taken
// in the directory's order whatever the order of their local headers.
std::expected<void, std::string> ZipReader::State::open_entry(const CentralRecord& record) {
  const std::uint64_t local_start = base + record.local_offset;
  // One read takes the local header and, where its name and extra field are as long as the directory's
  // record says (as they usually are), the first block of the stored bytes behind it.
  const std::uint64_t expected_data_offset =
      std::uint64_t{local_header_size} + record.stored_name_length + record.extra_length;
  const std::uint64_t available = local_start < source.size ? source.size - local_start : 0;
  const auto first_read = static_cast<std::size_t>(
      std::min(available, expected_data_offset + std::min<std::uint64_t>(record.compressed_size, archive_block_size)));
  auto local = source.view_at(local_start, std::max(first_read, local_header_size));
  if (!local && first_read > local_header_size) {
    // The local header alone: a failure in the stored bytes is the content's, reported when it is read.
    local = source.view_at(local_start, local_header_size);
  }
  if (!local) return std::unexpected("the local header cannot be read: " + local.error());
  const auto* fixed = reinterpret_cast<const unsigned char*>(local->data());
  if (le32(fixed) != local_header_signature) {
    return std::unexpected("no local header at offset " + std::to_string(local_start));
  }
  const std::uint64_t data_offset = std::uint64_t{local_header_size} + le16(fixed + 26) + le16(fixed + 28);
  std::span<const std::byte> pending;
  if (data_offset < local->size()) {
    pending = local->subspan(static_cast<std::size_t>(data_offset));
    pending = pending.first(static_cast<std::size_t>(std::min<std::uint64_t>(pending.size(), record.compressed_size)));
  }
  view = EntryView{.source = &source,
                   .header = local_header_from(record),
                   .header_given = false,
                   .pending = pending,
                   .next_offset = local_start + data_offset + pending.size(),
                   .left = record.compressed_size - pending.size()};
  handle.reset(archive_read_new());
  if (!handle) return std::unexpected(std::string("cannot allocate the archive reader"));
  archive_read_support_format_zip_streamable(handle.get());
  // libarchive then neither computes the CRC-32 nor compares it; its size checks stay.
  if (!check_crc && archive_read_set_format_option(handle.get(), "zip", "ignorecrc32", "1") != ARCHIVE_OK) {
    return std::unexpected(library_error(handle.get()));
  }
  if (archive_read_open(handle.get(), &view, nullptr, &EntryView::read, nullptr) != ARCHIVE_OK) {
    return std::unexpected(library_error(handle.get()));
  }
  archive_entry* opened = nullptr;
  int read = archive_read_next_header(handle.get(), &opened);
  if (read == ARCHIVE_EOF) return std::unexpected(std::string("the entry cannot be read"));
  // A warning here is about the rebuilt header's name; the real name comes from the directory.
  if (read < ARCHIVE_WARN) return std::unexpected(library_error(handle.get()));
  header = opened;
  return {};
}

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, ZipOpenError> ZipReader::open_file(const std::filesystem::path& path,
                                                            std::uint64_t entry_limit) {
  auto state = std::make_unique<State>();
  // A FIFO is opened without waiting for a writer; only regular files are read.
  auto opened = files::open_for_reading(AT_FDCWD, path.c_str());
  if (!opened) {
    return std::unexpected(ZipOpenError{ZipOpenError::Kind::cannot_open, core::os_error_text(opened.error()), 0});
  }
  state->source.fd = std::move(opened->fd);
  const struct stat& info = opened->info;
  if (S_ISDIR(info.st_mode)) return std::unexpected(unreadable(core::os_error_text(EISDIR)));
  if (!S_ISREG(info.st_mode)) return std::unexpected(unreadable("not a regular file"));
  state->source.size = static_cast<std::uint64_t>(info.st_size);
  state->identity = FileIdentity{info.st_dev, info.st_ino};
  if (auto loaded = state->load(entry_limit); !loaded) return std::unexpected(loaded.error());
  return ZipReader(std::move(state));
}

std::expected<ZipReader, ZipOpenError> ZipReader::open_bytes(std::string bytes, std::uint64_t entry_limit) {
  auto state = std::make_unique<State>();
  state->source.bytes = std::make_unique<const std::string>(std::move(bytes));
  state->source.size = state->source.bytes->size();
  if (auto loaded = state->load(entry_limit); !loaded) return std::unexpected(loaded.error());
  return ZipReader(std::move(state));
}

std::size_t ZipReader::entry_count() const { return state_->records.size(); }

std::optional<FileIdentity> ZipReader::file_identity() const { return state_->identity; }

std::expected<ZipEntry, std::string> ZipReader::next_entry() {
  State& state = *state_;
  state.entry_open = false;
  state.handle.reset();
  state.header = nullptr;
  if (state.next >= state.records.size()) return std::unexpected(std::string("no more entries"));
  std::size_t index = state.next++;
  const CentralRecord& record = state.records[index];
  if ((record.flags & flag_encrypted) != 0)
    return std::unexpected(std::string("encrypted ZIP entries are not supported"));
  if (!is_supported_method(record.method)) {
    return std::unexpected("unsupported ZIP compression method (" + std::to_string(record.method) + ": " +
                           method_name(record.method) + ")");
  }
  if (auto opened = state.open_entry(record); !opened) return std::unexpected(opened.error());
  state.entry_open = true;
  bool is_folder = !record.name.empty() && record.name.back() == '/';
  return ZipEntry{index, record.name, is_folder, record.declared_size, record.crc};
}

std::uint32_t content_crc(std::uint32_t crc, std::span<const std::byte> block) {
  return static_cast<std::uint32_t>(
      crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<z_size_t>(block.size())));
}

// In libarchive's words, so that a mismatch reads the same whoever finds it.
std::string crc_mismatch_text(std::uint32_t computed, std::uint32_t declared) {
  const auto hex = [](std::uint32_t value) {
    std::array<char, 8> digits{};
    auto end = std::to_chars(digits.data(), digits.data() + digits.size(), value, 16).ptr;
    return std::string(digits.data(), end);
  };
  return "ZIP bad CRC: 0x" + hex(computed) + " should be 0x" + hex(declared);
}

void ZipReader::leave_crc_check_to_caller() { state_->check_crc = false; }

std::expected<void, std::string> ZipReader::read_content(const ContentSink& sink) {
  State& state = *state_;
  if (!state.entry_open) return std::unexpected(std::string("no entry is open"));
  state.entry_open = false;
  archive* handle = state.handle.get();
  const std::uint64_t declared = state.records[state.next - 1].declared_size;
  std::uint64_t delivered = 0;

  auto deliver = [&](std::span<const std::byte> block) -> std::expected<void, std::string> {
    if (block.size() > declared - delivered) {
      return std::unexpected("entry content is longer than its declared size of " + std::to_string(declared) +
                             " bytes");
    }
    delivered += block.size();
    return sink(block);
  };

  for (;;) {
    const void* block = nullptr;
    std::size_t block_size = 0;
    la_int64_t offset = 0;
    int read = archive_read_data_block(handle, &block, &block_size, &offset);
    if (read == ARCHIVE_EOF) break;
    if (read != ARCHIVE_OK) return std::unexpected(library_error(handle));
    if (static_cast<std::uint64_t>(offset) != delivered) {
      return std::unexpected(std::string("entry content has a gap"));
    }
    if (auto sent = deliver({static_cast<const std::byte*>(block), block_size}); !sent) return sent;
  }
  if (delivered != declared) {
    return std::unexpected("entry content ended after " + std::to_string(delivered) + " of its declared " +
                           std::to_string(declared) + " bytes");
  }
  return {};
}

}  // namespace orlek::game
