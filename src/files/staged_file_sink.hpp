// The transfer layer's sink for a body that becomes a file (core/transfer.hpp): received into a staged
// file, which takes the target's place only once every check of the transfer passed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/http.hpp"
#include "core/transfer.hpp"
#include "core/written_bytes_reader.hpp"
#include "files/disk.hpp"
#include "files/file_writer.hpp"
#include "files/staged_file.hpp"

namespace orlek::files {

// What a file sink gathers before it writes: one write of the file writer's largest size
// (files/file_writer.hpp); a larger buffer would only touch more memory.
inline constexpr std::size_t file_write_buffer = file_write_piece;
// A body announced larger than this, received into a staged file, is hashed behind the receiving: the
// file's writer gathers it in three buffers of 2 MiB and hands each, once written, to the digest on a
// thread of its own. The hashing then overlaps the receiving and the writing, and costs no copy of its
// own and only two hand-overs per 2 MiB between the threads.
inline constexpr std::uint64_t read_behind_threshold = 16 * 1024 * 1024;
inline constexpr std::size_t read_behind_buffer = 2 * 1024 * 1024;
inline constexpr std::size_t read_behind_buffers = 3;

// The body received into a hidden staging file beside `target` (files/staged_file.hpp) through a
// buffer of `write_buffer` bytes (or one the size of a smaller announced body). A body announced larger
// than `read_behind_threshold` is read for a check from the writer's buffers (read_body_for). With
// `replace_target` the file takes the target's place when every check passed; with `keep_staged` it
// stays staged for a caller that reads it (staged()) and discards it afterwards. Any failure removes
// it, so the target is never touched by a failed transfer.
class StagedFileSink final : public core::TransferSink {
 public:
  enum class OnSuccess { replace_target, keep_staged };

  // A target named from outside (a document's or the catalog's relative path) below a root folder:
  // its folder is reached without following any link below the root (StagedFile::create_beneath), so
  // a planted link never leads the file elsewhere; missing folders on the way are created.
  struct BeneathRoot {
    std::filesystem::path root;
    std::string relative;
  };

  // A target in a folder the caller already opened (below a root, as BeneathRoot reaches it): the file
  // is staged there without opening the folder again, in a file without a name where the system makes
  // one (StagedFile::create_unnamed_in). `folder_path` names the folder in messages.
  struct InFolder {
    UniqueFd folder;
    std::filesystem::path folder_path;
    std::string name;
  };

  explicit StagedFileSink(std::filesystem::path target, OnSuccess on_success = OnSuccess::replace_target,
                          std::size_t write_buffer = file_write_buffer);
  explicit StagedFileSink(BeneathRoot target, std::size_t write_buffer = file_write_buffer);
  // The same, with the staged file's rename and removal done by `disk`.
  StagedFileSink(BeneathRoot target, Disk& disk, std::size_t write_buffer = file_write_buffer);
  StagedFileSink(InFolder target, Disk& disk, OnSuccess on_success = OnSuccess::replace_target,
                 std::size_t write_buffer = file_write_buffer);

  std::expected<void, std::string> open(const core::HttpResponseHead& head) override;
  std::expected<void, std::string> write(std::span<const std::byte> chunk) override;
  std::expected<void, std::string> finish() override;
  std::expected<void, std::string> commit() override;
  void abandon() override;
  bool read_body_for(core::WrittenBytesReader& reader) override;

  // keep_staged, after a successful transfer: the received file, still staged; none otherwise.
  [[nodiscard]] StagedFile* staged() { return staged_ ? &*staged_ : nullptr; }
  // keep_staged, after a successful transfer: the received file, still staged, for a caller that keeps
  // it beyond the sink (to check and commit it on another thread, say).
  std::optional<StagedFile> take_staged() { return std::exchange(staged_, std::nullopt); }

 private:
  std::expected<StagedFile, std::string> create_staged(std::size_t buffer);

  Disk* disk_ = &system_disk();
  std::filesystem::path target_;
  std::optional<BeneathRoot> beneath_;
  std::optional<InFolder> in_folder_;
  OnSuccess on_success_;
  std::size_t write_buffer_;
  bool large_body_ = false;
  std::optional<StagedFile> staged_;
};

}  // namespace orlek::files
