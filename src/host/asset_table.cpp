/*
 * Serves embedded files by path: the constructor sorts the entries once, find does a binary search
 * on that order, and serve picks an entry, unpacks it and adds its content type. Nothing is
 * cached, so each request unpacks into a string of its own and the table stays unchanged after
 * construction.
 */
#include "host/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>

#include "host/mime_types.hpp"

namespace orlek::host {

std::expected<std::string, std::string> brotli_decompress(std::string_view compressed, std::size_t size) {
  // Sized in full beforehand, because the one-shot decoder cannot grow its buffer; data that would
  // unpack to more ends as an error.
  std::string out(size, '\0');
  std::size_t out_size = size;
  const auto result =
      BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const std::uint8_t*>(compressed.data()), &out_size,
                              reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::unexpected(std::string("damaged brotli data"));
  // The decoder has overwritten out_size with the count it produced, so an entry declared as 100
  // bytes that unpacks to 90 is caught here.
  if (out_size != size) {
    return std::unexpected("brotli data holds " + std::to_string(out_size) + " bytes, expected " +
                           std::to_string(size));
  }
  return out;
}

// Copies the entries but not the text they view, which must outlive the table.
AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries.begin(), entries.end()) {
  std::ranges::sort(entries_, {}, &AssetEntry::path);
}

const AssetEntry* AssetTable::find(std::string_view path) const {
  const auto found = std::ranges::lower_bound(entries_, path, {}, &AssetEntry::path);
  // lower_bound yields the first path not less than the one sought: among "/a" and "/c", "/b"
  // lands on "/c", hence the comparison.
  if (found == entries_.end() || found->path != path) return nullptr;
  return &*found;
}

std::expected<ServedAsset, std::string> AssetTable::serve(std::string_view request_path) const {
  constexpr std::string_view index = "/index.html";
  if (request_path.empty() || request_path == "/") request_path = index;
  const AssetEntry* entry = find(request_path);
  if (entry == nullptr) entry = find(index);
  if (entry == nullptr) return std::unexpected(std::string("the asset table has no /index.html"));
  auto bytes = brotli_decompress(entry->compressed, entry->size);
  if (!bytes) return std::unexpected("asset " + std::string(entry->path) + ": " + bytes.error());
  return ServedAsset{std::string(entry->path), std::string(mime_type_for(entry->path)), std::move(*bytes)};
}

}  // namespace orlek::host
