/*
 * Builds a ZIP archive in memory from queued entries. Finishing writes a local header and payload
 * for each entry, remembering its sizes, checksum and offset, then derives the central directory
 * from those remembered fields, and closes with the end records. The offsets are positions in the
 * output string, so this order of steps is fixed. Finishing changes no member, so it can be
 * repeated or followed by more entries.
 */
#include "support/zip_writer.hpp"

#include <bzlib.h>
#include <zlib.h>
#include <zstd.h>

#include <fstream>
#include <limits>
#include <stdexcept>

namespace orlek::test {
namespace {

constexpr std::uint32_t local_header_signature = 0x04034b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;
constexpr std::uint32_t end_signature = 0x06054b50;
constexpr std::uint32_t zip64_end_signature = 0x06064b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t max32 = 0xFFFFFFFF;
constexpr std::uint16_t max16 = 0xFFFF;
// 1 January 2020, 12:00, in DOS form.
constexpr std::uint16_t dos_time = 12 << 11;
// Years since 1980 start at bit 9, the month at bit 5 and the day at bit 0: 40 << 9 | 1 << 5 | 1
// gives 0x5021.
constexpr std::uint16_t dos_date = ((2020 - 1980) << 9) | (1 << 5) | 1;

// ZIP numbers are little-endian whatever the host: 0x0403 is appended as 03 04.
void put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

void put64(std::string& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

std::string deflate_raw(const std::string& content) {
  z_stream stream{};
  // Negative window bits select raw deflate; a zlib header and trailer would not be valid in a ZIP
  // payload.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2 failed");
  }
  // The bound leaves room for the whole result, so a single Z_FINISH call can reach Z_STREAM_END.
  std::string out(deflateBound(&stream, content.size()) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  int result = deflate(&stream, Z_FINISH);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
  out.resize(stream.total_out);
  return out;
}

std::string bzip2_stream(const std::string& content) {
  // Worst-case growth for bzip2 is 1% plus 600 bytes, so 1000 bytes reserve 1610. The call then
  // overwrites `capacity` with the real length.
  auto capacity = static_cast<unsigned int>(content.size() + content.size() / 100 + 600);
  std::string out(capacity, '\0');
  int result = BZ2_bzBuffToBuffCompress(out.data(), &capacity, const_cast<char*>(content.data()),
                                        static_cast<unsigned int>(content.size()), 9, 0, 0);
  if (result != BZ_OK) throw std::runtime_error("BZ2_bzBuffToBuffCompress failed");
  out.resize(capacity);
  return out;
}

std::string zstd_frame(const std::string& content) {
  std::string out(ZSTD_compressBound(content.size()), '\0');
  // The result is either a length or an error code, so it must pass ZSTD_isError before it is used
  // as a size.
  std::size_t size = ZSTD_compress(out.data(), out.size(), content.data(), content.size(), 3);
  if (ZSTD_isError(size)) throw std::runtime_error(ZSTD_getErrorName(size));
  out.resize(size);
  return out;
}

std::uint32_t crc_of(const std::string& content) {
  uLong crc = crc32(0L, Z_NULL, 0);
  std::size_t done = 0;
  while (done < content.size()) {
    // zlib takes the length as uInt, so longer content is fed in pieces that carry the running
    // checksum on. Empty content skips the loop and gives 0.
    auto piece = static_cast<uInt>(std::min<std::size_t>(content.size() - done, std::numeric_limits<uInt>::max()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(content.data() + done), piece);
    done += piece;
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

std::string compress_for_zip(const std::string& content, ZipMethod method) {
  switch (method) {
    case ZipMethod::stored:
      return content;
    case ZipMethod::deflate:
      return deflate_raw(content);
    case ZipMethod::bzip2:
      return bzip2_stream(content);
    case ZipMethod::zstd:
      return zstd_frame(content);
  }
  // Reached only with a value outside the enumeration; the content then passes through unchanged.
  return content;
}

void ZipWriter::add(ZipEntrySpec entry) { entries_.push_back(std::move(entry)); }

void ZipWriter::add_file(std::string name, std::string content, ZipMethod method) {
  add({.name = std::move(name), .content = std::move(content), .method = method});
}

void ZipWriter::add_folder(std::string name) { add({.name = std::move(name)}); }

// The index is not checked here: finish() throws std::out_of_range when it names no entry. The
// entry may therefore be added after its alias.
void ZipWriter::add_central_alias(std::string name, std::size_t entry_index) {
  aliases_.push_back({std::move(name), entry_index});
}

namespace {

struct CentralFields {
  std::uint16_t made_by;
  std::uint16_t needed;
  std::uint16_t flags;
  std::uint16_t method;
  std::uint32_t crc;
  std::uint64_t compressed;
  std::uint64_t size;
  std::uint64_t offset;
  std::uint32_t external;
  bool zip64;
};

std::string central_record(const CentralFields& fields, const std::string& name) {
  std::string central;
  std::string extra;
  if (fields.zip64) {
    put16(extra, 0x0001);
    // Three 8-byte values follow. The uncompressed size comes first here, while the fixed header
    // below puts the compressed size first.
    put16(extra, 24);
    put64(extra, fields.size);
    put64(extra, fields.compressed);
    put64(extra, fields.offset);
  }
  put32(central, central_header_signature);
  put16(central, fields.made_by);
  put16(central, fields.needed);
  put16(central, fields.flags);
  put16(central, fields.method);
  put16(central, dos_time);
  put16(central, dos_date);
  put32(central, fields.crc);
  // The all-ones value tells a reader to take the number from the ZIP64 extra field instead.
  put32(central, fields.zip64 ? max32 : static_cast<std::uint32_t>(fields.compressed));
  put32(central, fields.zip64 ? max32 : static_cast<std::uint32_t>(fields.size));
  put16(central, static_cast<std::uint16_t>(name.size()));
  put16(central, static_cast<std::uint16_t>(extra.size()));
  put16(central, 0);  // comment
  put16(central, 0);  // disk
  put16(central, 0);  // internal attributes
  put32(central, fields.external);
  put32(central, fields.zip64 ? max32 : static_cast<std::uint32_t>(fields.offset));
  central += name;
  central += extra;
  return central;
}

}  // namespace

std::string ZipWriter::finish() const {
  std::string archive;
  std::vector<CentralFields> fields_of;
  fields_of.reserve(entries_.size());
  for (const ZipEntrySpec& entry : entries_) {
    std::string payload = entry.raw_method ? entry.content : compress_for_zip(entry.content, entry.method);
    CentralFields fields{};
    fields.method = entry.raw_method ? *entry.raw_method : static_cast<std::uint16_t>(entry.method);
    // The checksum covers the uncompressed content, not the payload.
    fields.crc = entry.crc ? *entry.crc : crc_of(entry.content);
    fields.size = entry.declared_size ? *entry.declared_size : entry.content.size();
    fields.compressed = payload.size();
    // Taken before the local header is appended, so it points at the header's first byte; the
    // first entry gets 0.
    fields.offset = archive.size();
    // The comparison includes max32 itself, because that value is reserved as the ZIP64 marker.
    fields.zip64 = entry.zip64 || fields.size >= max32 || fields.compressed >= max32 || fields.offset >= max32;
    fields.flags = static_cast<std::uint16_t>((entry.utf8_flag ? 0x0800 : 0) | (entry.encrypted_flag ? 0x0001 : 0));
    // The format version in tenths that a reader needs. ZIP64 is tested first, so a ZIP64 bzip2
    // entry asks for 45, not 46.
    fields.needed = fields.zip64 ? 45 : fields.method == 93 ? 63 : fields.method == 12 ? 46 : 20;
    // A high byte of 3 marks a unix host, which makes readers look for the mode in the upper half
    // of the external attributes: 0120777 becomes 0xA1FF0000.
    fields.made_by = entry.unix_mode ? static_cast<std::uint16_t>(0x0300 | 30) : static_cast<std::uint16_t>(20);
    fields.external = entry.unix_mode ? *entry.unix_mode << 16 : 0;

    std::string local_extra;
    if (fields.zip64) {
      put16(local_extra, 0x0001);
      // Only the two sizes, 16 bytes: a local header has no offset field to extend.
      put16(local_extra, 16);
      put64(local_extra, fields.size);
      put64(local_extra, fields.compressed);
    }
    const std::string& local_name = entry.local_name ? *entry.local_name : entry.name;
    put32(archive, local_header_signature);
    put16(archive, fields.needed);
    put16(archive, fields.flags);
    put16(archive, fields.method);
    put16(archive, dos_time);
    put16(archive, dos_date);
    put32(archive, fields.crc);
    put32(archive, fields.zip64 ? max32 : static_cast<std::uint32_t>(fields.compressed));
    put32(archive, fields.zip64 ? max32 : static_cast<std::uint32_t>(fields.size));
    put16(archive, static_cast<std::uint16_t>(local_name.size()));
    put16(archive, static_cast<std::uint16_t>(local_extra.size()));
    archive += local_name;
    archive += local_extra;
    archive += payload;
    fields_of.push_back(fields);
  }

  std::string central;
  std::uint64_t count = 0;
  // Counts records rather than entries, so aliases and a custom order are reflected in the end
  // records. A bad index throws.
  auto add_record = [&](std::size_t index, const std::string& name) {
    central += central_record(fields_of.at(index), name);
    ++count;
  };
  if (central_order_.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) add_record(i, entries_[i].name);
  } else {
    // A custom order may omit or repeat entries; their local headers and payloads are in the
    // archive regardless.
    for (std::size_t i : central_order_) add_record(i, entries_.at(i).name);
  }
  // An alias reuses its entry's fields, offset included, so two names lead to the same data.
  for (const Alias& alias : aliases_) add_record(alias.entry_index, alias.name);

  std::uint64_t central_offset = archive.size();
  archive += central;
  // One value at its limit switches all the classic end fields to markers; 65535 records already
  // do, since 0xFFFF is the marker.
  bool zip64_end = force_zip64_end_ || count >= max16 || central_offset >= max32 || central.size() >= max32;
  if (zip64_end) {
    std::uint64_t end64_offset = archive.size();
    put32(archive, zip64_end_signature);
    // The record's length without its signature and this field: 2 + 2 + 4 + 4 + 4 * 8 = 44.
    put64(archive, 44);
    put16(archive, 45);
    put16(archive, 45);
    put32(archive, 0);
    put32(archive, 0);
    put64(archive, count);
    put64(archive, count);
    put64(archive, central.size());
    put64(archive, central_offset);
    put32(archive, zip64_locator_signature);
    put32(archive, 0);
    // The locator has a fixed size and sits just before the classic end record, so a reader can
    // step back to it and follow this offset.
    put64(archive, end64_offset);
    put32(archive, 1);
  }
  put32(archive, end_signature);
  put16(archive, 0);
  put16(archive, 0);
  // The count is written twice: records on this disk and records in total, equal in a single-disk
  // archive.
  put16(archive, zip64_end ? max16 : static_cast<std::uint16_t>(count));
  put16(archive, zip64_end ? max16 : static_cast<std::uint16_t>(count));
  put32(archive, zip64_end ? max32 : static_cast<std::uint32_t>(central.size()));
  put32(archive, zip64_end ? max32 : static_cast<std::uint32_t>(central_offset));
  put16(archive, 0);
  return archive;
}

std::string ZipWriter::write_to(const std::filesystem::path& path) const {
  std::string bytes = finish();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open also leaves the stream in a failed state, so this one check covers it too.
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return bytes;
}

}  // namespace orlek::test
