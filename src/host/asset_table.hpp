// The embedded asset table: the interface's files, brotli-compressed at build time and compiled into
// the executable, looked up by their path under the application's origin.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orlek::host {

// One file of the table: its path ("/index.html", "/assets/index-1a2b.js"), its bytes compressed with
// brotli, and its size once decompressed.
struct AssetEntry {
  std::string_view path;
  std::string_view compressed;
  std::size_t size;
};

// What is served for one request.
struct ServedAsset {
  std::string path;  // the entry that answered: the one asked for, or "/index.html"
  std::string content_type;
  std::string bytes;
};

// Decompresses one entry's bytes; refuses data that does not decompress to exactly `size` bytes.
std::expected<std::string, std::string> brotli_decompress(std::string_view compressed, std::size_t size);

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries);

  // The entry with exactly this path, none when the table lacks it.
  [[nodiscard]] const AssetEntry* find(std::string_view path) const;

  // The file for a request path: "/" is "/index.html", and a path that the table lacks is answered
  // with "/index.html" too. Fails only when the table has no "/index.html" or an entry is damaged.
  [[nodiscard]] std::expected<ServedAsset, std::string> serve(std::string_view request_path) const;

  [[nodiscard]] std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::vector<AssetEntry> entries_;  // sorted by path
};

}  // namespace orlek::host
