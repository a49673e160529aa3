// A hidden temporary file beside a server's cache folder that a cache download streams into.
//
// It never lies inside the cache folder, so the folder's file count does not see it and replacing the
// folder does not touch it; a download that fails therefore leaves the old cache as it was. The file is
// removed when the object goes, unless it was moved over its target first.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "core/file_writer.hpp"

namespace orlek::game {

class CacheStagingFile {
 public:
  // Creates ".{folder name}.{random}.part" in the parent of `cache_folder`; the failure is the system's
  // text.
  static std::expected<CacheStagingFile, std::string> create(const std::filesystem::path& cache_folder);

  CacheStagingFile(CacheStagingFile&& other) noexcept;
  CacheStagingFile& operator=(CacheStagingFile&&) = delete;
  CacheStagingFile(const CacheStagingFile&) = delete;
  CacheStagingFile& operator=(const CacheStagingFile&) = delete;
  ~CacheStagingFile();

  std::expected<void, std::string> write(std::span<const std::byte> bytes);
  // Writes out what is buffered and closes the file; it stays in place for reading.
  std::expected<void, std::string> finish();
  // Finishes the file and renames it over `target` (same volume). On failure the file is removed and
  // the target is untouched.
  std::expected<void, std::string> move_to(const std::filesystem::path& target);
  // Removes the file now; the failure is the system's text.
  std::expected<void, std::string> remove();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  CacheStagingFile(std::filesystem::path path, core::BufferedFileWriter writer);

  std::filesystem::path path_;  // empty once moved, removed or moved from
  std::optional<core::BufferedFileWriter> writer_;
};

}  // namespace orlek::game
