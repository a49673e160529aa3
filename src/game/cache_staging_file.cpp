/*
 * Streams bytes through a buffered writer into a randomly named file, then renames it over a
 * target or deletes it. An engaged writer_ means the file still accepts bytes, and a non-empty
 * path_ means this object must still delete it; moves, renames and removal all keep to these two
 * states.
 */
#include "game/cache_staging_file.hpp"

#include <cstdint>
#include <random>
#include <system_error>
#include <utility>

#include "core/os_error.hpp"

namespace orlek::game {
namespace {

namespace fs = std::filesystem;

std::string random_suffix() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  static constexpr char digits[] = "0123456789abcdef";
  std::uint64_t value = random();
  std::string text(16, '0');
  // Sixteen digits of four bits use up the 64-bit value, lowest four bits first: 0x1F gives "f1"
  // and then fourteen zeros.
  for (char& digit : text) {
    digit = digits[value & 0xF];
    value >>= 4;
  }
  return text;
}

}  // namespace

std::expected<CacheStagingFile, std::string> CacheStagingFile::create(const fs::path& cache_folder) {
  fs::path folder = cache_folder.lexically_normal();
  // A trailing slash leaves no file name: "/a/b/" becomes "/a/b" here, so the file lands in "/a"
  // and not inside the folder itself.
  if (!folder.has_filename()) folder = folder.parent_path();
  fs::path path = folder.parent_path() / ("." + folder.filename().string() + "." + random_suffix() + ".part");
  auto writer = core::BufferedFileWriter::create(path, 64 * 1024);
  if (!writer) return std::unexpected(std::move(writer.error()));
  return CacheStagingFile(std::move(path), std::move(*writer));
}

CacheStagingFile::CacheStagingFile(fs::path path, core::BufferedFileWriter writer)
    : path_(std::move(path)), writer_(std::move(writer)) {}

CacheStagingFile::CacheStagingFile(CacheStagingFile&& other) noexcept
    : path_(std::exchange(other.path_, {})), writer_(std::move(other.writer_)) {
  // A moved-from optional still counts as engaged, so without this reset the old object would go
  // on accepting writes.
  other.writer_.reset();
}

CacheStagingFile::~CacheStagingFile() { (void)remove(); }

std::expected<void, std::string> CacheStagingFile::write(std::span<const std::byte> bytes) {
  if (!writer_) return std::unexpected(std::string("the temporary file is already closed"));
  return writer_->write(bytes);
}

std::expected<void, std::string> CacheStagingFile::finish() {
  if (!writer_) return {};
  auto flushed = writer_->flush();
  writer_.reset();
  return flushed;
}

std::expected<void, std::string> CacheStagingFile::move_to(const fs::path& target) {
  if (auto finished = finish(); !finished) {
    (void)remove();
    return finished;
  }
  std::error_code error;
  fs::rename(path_, target, error);
  if (error) {
    (void)remove();
    return std::unexpected(core::os_error_text(error));
  }
  // With the path empty, the destructor's remove() returns early and deletes nothing.
  path_.clear();
  return {};
}

std::expected<void, std::string> CacheStagingFile::remove() {
  writer_.reset();
  if (path_.empty()) return {};
  std::error_code error;
  fs::remove(path_, error);
  // Cleared even after an error, so deletion is tried only once.
  path_.clear();
  if (error) return std::unexpected(core::os_error_text(error));
  return {};
}

}  // namespace orlek::game
