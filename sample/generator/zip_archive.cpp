/*
 * Collects named entries and builds a ZIP archive from them in memory. bytes() sorts pointers to
 * the entries, then makes one pass that appends each local header, name and payload to one string
 * and the matching central directory record to another. The directory and the closing record go on
 * last, since their offset and size are known only then. Sizes and offsets pass through to32
 * before put16 or put32 writes them.
 */
#include "zip_archive.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace orlek::sample {
namespace {

// 1 January 2024, 00:00, in the DOS form of the headers.
constexpr std::uint16_t dos_time = 0;
// Years since 1980 sit from bit 9 up, the month from bit 5 and the day in the low bits: (44 << 9)
// + 32 + 1 = 0x5821.
constexpr std::uint16_t dos_date = ((2024 - 1980) << 9) | (1 << 5) | 1;
constexpr std::uint16_t utf8_name_flag = 1 << 11;

// ZIP numbers are little-endian, so 0x5821 goes out as the bytes 21 58. Bits above the low 16 are
// not written.
void put16(std::string& out, std::uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xFF);
}

// Throws instead of cutting a size short, which would leave headers pointing at the wrong bytes;
// 0xFFFFFFFF itself still passes.
std::uint32_t to32(std::size_t value) {
  if (value > 0xFFFFFFFFu) throw std::runtime_error("the sample archive outgrew the classic ZIP limits");
  return static_cast<std::uint32_t>(value);
}

std::string deflated(const std::string& content) {
  z_stream stream{};
  // Negative window bits ask for a raw deflate stream, without the zlib header and checksum that
  // ZIP readers do not expect.
  if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("zlib refused to start a deflate stream");
  }
  // deflateBound gives the worst-case size, so one Z_FINISH call can complete the stream; the
  // string is cut to the real length afterwards.
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&stream, Z_FINISH);
  // Runs before the result is checked, so zlib's memory is released on failure too.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw std::runtime_error("zlib could not deflate a sample file");
  out.resize(stream.total_out);
  return out;
}

bool is_ascii(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void ZipArchive::add(std::string name, std::string content, ZipCompression compression) {
  entries_.push_back({std::move(name), std::move(content), compression});
}

std::string ZipArchive::bytes() const {
  std::vector<const Entry*> sorted;
  for (const auto& entry : entries_) sorted.push_back(&entry);
  std::sort(sorted.begin(), sorted.end(), [](const Entry* a, const Entry* b) { return a->name < b->name; });

  std::string out;
  std::string central;
  for (const Entry* entry : sorted) {
    const bool deflate = entry->compression == ZipCompression::deflate;
    const std::string payload = deflate ? deflated(entry->content) : entry->content;
    // The checksum covers the uncompressed content, also for deflated entries.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(entry->content.data()), static_cast<uInt>(entry->content.size())));
    const std::uint16_t flags = is_ascii(entry->name) ? 0 : utf8_name_flag;
    const std::uint16_t method = deflate ? 8 : 0;
    // Taken before the local header is appended, because the central record must point at that
    // header's first byte.
    const std::uint32_t offset = to32(out.size());

    put32(out, 0x04034b50);
    put16(out, 20);  // version needed: 2.0
    put16(out, flags);
    put16(out, method);
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, crc);
    put32(out, to32(payload.size()));
    put32(out, to32(entry->content.size()));
    put16(out, to32(entry->name.size()));
    put16(out, 0);
    out += entry->name;
    out += payload;

    put32(central, 0x02014b50);
    put16(central, 20);  // made by: MS-DOS form, so no permission bits travel with the entries
    put16(central, 20);
    put16(central, flags);
    put16(central, method);
    put16(central, dos_time);
    put16(central, dos_date);
    put32(central, crc);
    put32(central, to32(payload.size()));
    put32(central, to32(entry->content.size()));
    put16(central, to32(entry->name.size()));
    put16(central, 0);  // extra field
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, offset);
    central += entry->name;
  }
  const std::uint32_t central_offset = to32(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice: for this disk and for the whole archive.
  put16(out, to32(sorted.size()));
  put16(out, to32(sorted.size()));
  put32(out, to32(central.size()));
  put32(out, central_offset);
  put16(out, 0);
  return out;
}

}  // namespace orlek::sample
