// A file written beside its destination under a hidden name ending in ".part" (core/staging.hpp), and
// moved over the destination only once it is complete. A reader therefore finds the old content or the
// new one, never a part of either, and a write that fails leaves the destination as it was. The ".part"
// ending keeps the temporary file out of every search for hashed extensions (executables, plugins,
// scripts) that may run meanwhile. What a killed run left under the same name is taken over by the next
// write of the destination.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/file_writer.hpp"

namespace orlek::core {

class StagedFile {
 public:
  // Creates the temporary file in the destination's folder, writing through a buffer of
  // `buffer_size` bytes; the failure is the system's text.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& destination,
                                                       std::size_t buffer_size = 64 * 1024);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~StagedFile();

  std::expected<void, std::string> write(std::span<const std::byte> bytes);
  std::expected<void, std::string> write(std::string_view text);
  // Writes out what is buffered; the file stays open and staged.
  std::expected<void, std::string> flush();
  // Writes out what is buffered and renames the temporary file over the destination. On failure the
  // temporary file is removed and the destination is untouched.
  std::expected<void, std::string> commit();
  // Removes the temporary file now; the failure is the system's text.
  std::expected<void, std::string> discard();

  [[nodiscard]] const std::filesystem::path& temporary_path() const { return temporary_; }

 private:
  StagedFile(std::filesystem::path destination, std::filesystem::path temporary, BufferedFileWriter writer);

  std::filesystem::path destination_;
  std::filesystem::path temporary_;  // empty once committed, discarded or moved from
  std::optional<BufferedFileWriter> writer_;
};

// The whole content of `destination`, replaced in one step through a StagedFile.
std::expected<void, std::string> replace_file_content(const std::filesystem::path& destination,
                                                      std::string_view content);

}  // namespace orlek::core
