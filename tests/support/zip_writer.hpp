// A small ZIP writer for test fixtures: stored, deflate, bzip2 and zstd entries, ZIP64 records, and the
// hostile headers that a reader must survive (a wrong CRC, a false size, an unknown method, the
// encryption flag, a local name that differs from the central one, unix modes such as links).
//
//   orlek::test::ZipWriter zip;
//   zip.add_file("data/a.txt", "hello", orlek::test::ZipMethod::deflate);
//   zip.add_folder("data/empty/");
//   std::string bytes = zip.finish();
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace orlek::test {

enum class ZipMethod : std::uint16_t { stored = 0, deflate = 8, bzip2 = 12, zstd = 93 };

struct ZipEntrySpec {
  // The name's bytes as stored, in the central directory (and the local header unless `local_name`).
  std::string name{};
  std::string content{};
  ZipMethod method = ZipMethod::stored;
  // General-purpose flag 11: the name is UTF-8.
  bool utf8_flag = false;

  // Hostile headers.
  std::optional<std::string> local_name{};       // a different name in the local header
  std::optional<std::uint32_t> crc{};            // CRC written instead of the content's
  std::optional<std::uint64_t> declared_size{};  // uncompressed size written instead of the real one
  // Method number written instead of `method`; the content is then stored as given, uncompressed.
  std::optional<std::uint16_t> raw_method{};
  bool encrypted_flag = false;               // flag bit 0, content left as it is
  std::optional<std::uint32_t> unix_mode{};  // external attributes of a unix archiver (e.g. 0120777)
  bool zip64 = false;                        // sizes and offset in a ZIP64 extra field
};

class ZipWriter {
 public:
  void add(ZipEntrySpec entry);
  void add_file(std::string name, std::string content, ZipMethod method = ZipMethod::stored);
  void add_folder(std::string name);
  // ZIP64 end records even when the counts would fit the classic ones.
  void force_zip64_end() { force_zip64_end_ = true; }
  // The central directory lists the entries in this order (indexes of the entries as added).
  void set_central_order(std::vector<std::size_t> order) { central_order_ = std::move(order); }
  // One more central record, named `name`, that points at the local header of entry `entry_index`.
  void add_central_alias(std::string name, std::size_t entry_index);

  // The whole archive.
  [[nodiscard]] std::string finish() const;
  // Writes the archive to `path` and answers its bytes.
  std::string write_to(const std::filesystem::path& path) const;

 private:
  struct Alias {
    std::string name;
    std::size_t entry_index;
  };
  std::vector<ZipEntrySpec> entries_;
  std::vector<std::size_t> central_order_;
  std::vector<Alias> aliases_;
  bool force_zip64_end_ = false;
};

// The payload of `content` compressed with `method` (raw deflate, a bzip2 stream, a zstd frame).
std::string compress_for_zip(const std::string& content, ZipMethod method);

}  // namespace orlek::test
