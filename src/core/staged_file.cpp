#include "core/staged_file.hpp"

#include <cerrno>
#include <cstdio>
#include <random>
#include <system_error>
#include <utility>

#include "core/os_error.hpp"

namespace orlek::core {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t write_buffer_size = 64 * 1024;

// ".mod-whitelist.json.1f3a9c07.part": hidden, unique among concurrent writers of one destination.
fs::path temporary_name_for(const fs::path& destination) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char tag[17];
  std::snprintf(tag, sizeof tag, "%08llx", static_cast<unsigned long long>(random() & 0xFFFFFFFFull));
  return destination.parent_path() / ("." + destination.filename().string() + "." + tag + ".part");
}

}  // namespace

std::expected<StagedFile, std::string> StagedFile::create(const fs::path& destination) {
  fs::path temporary = temporary_name_for(destination);
  auto writer = BufferedFileWriter::create(temporary, write_buffer_size);
  if (!writer) return std::unexpected(std::move(writer.error()));
  return StagedFile(destination, std::move(temporary), std::move(*writer));
}

StagedFile::StagedFile(fs::path destination, fs::path temporary, BufferedFileWriter writer)
    : destination_(std::move(destination)), temporary_(std::move(temporary)), writer_(std::move(writer)) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::exchange(other.temporary_, fs::path())),
      writer_(std::move(other.writer_)) {
  other.writer_.reset();
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  writer_.reset();
  if (temporary_.empty()) return;
  std::error_code ignored;
  fs::remove(temporary_, ignored);
  temporary_.clear();
}

std::expected<void, std::string> StagedFile::write(std::span<const std::byte> bytes) {
  if (!writer_) return std::unexpected(os_error_text(EBADF));
  return writer_->write(bytes);
}

std::expected<void, std::string> StagedFile::write(std::string_view text) {
  return write(std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<void, std::string> StagedFile::commit() {
  if (!writer_) return std::unexpected(os_error_text(EBADF));
  if (auto flushed = writer_->flush(); !flushed) {
    discard();
    return flushed;
  }
  writer_.reset();  // closes the file before it takes the destination's name
  std::error_code error;
  fs::rename(temporary_, destination_, error);
  if (error) {
    discard();
    return std::unexpected(os_error_text(error));
  }
  temporary_.clear();
  return {};
}

std::expected<void, std::string> replace_file_content(const fs::path& destination, std::string_view content) {
  auto staged = StagedFile::create(destination);
  if (!staged) return std::unexpected(std::move(staged.error()));
  if (auto written = staged->write(content); !written) return written;
  return staged->commit();
}

}  // namespace orlek::core
