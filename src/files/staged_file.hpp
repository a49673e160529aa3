// A file written beside its destination under a hidden name ending in ".part" (files/staging.hpp), and
// moved over the destination only once it is complete. A reader therefore finds the old content or the
// new one, never a part of either, and a write that fails leaves the destination as it was. The ".part"
// ending keeps the temporary file out of every search for hashed extensions (executables, plugins,
// scripts) that may run meanwhile. What a killed run left under the same name is taken over by the next
// write of the destination, and the verification and downloads reclaim what no writer holds
// (files/staging.hpp).
//
// A durable commit (the default, for state files) flushes the file's content to the disk before the
// rename and the folder's entry after it, so that a power loss leaves the old content or the new one,
// never an empty file. Downloaded files, which are checked by their digest whenever the game is
// verified, are committed without the two flushes: one per file would cost an install of thousands of
// files as many waits for the disk.
//
// The file lives in its folder's descriptor from its creation on (openat, renameat, unlinkat), so the
// folder that `create_beneath` reached without links stays the one written to. Its commit's rename and
// its removal go through the Disk it was created with (files/disk.hpp), so a test's fake disk can fail
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/disk.hpp"
#include "files/file_writer.hpp"
#include "files/unique_fd.hpp"

namespace orlek::files {

// The write buffer of a staged file unless its writer names another.
inline constexpr std::size_t staged_file_buffer = 64 * 1024;

class StagedFile {
 public:
  // Creates the temporary file in the destination's folder, writing through a buffer of
  // `buffer_size` bytes; the failure is the system's text.
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& destination,
                                                       std::size_t buffer_size = staged_file_buffer,
                                                       Disk& disk = system_disk());

  // The same for the destination `root / relative`, a relative path from outside ("/"-separated, no
  // ".."): its folder is reached beneath `root` without following any symbolic link (files/beneath.hpp),
  // so a link planted on the way is refused with the system's ELOOP text and nothing is written
  // elsewhere. A link at the destination's own name is replaced by the file on commit, never written
  // through. With `create_folders`, the root and the missing folders on the way are created.
  static std::expected<StagedFile, std::string> create_beneath(const std::filesystem::path& root,
                                                               std::string_view relative, bool create_folders,
                                                               std::size_t buffer_size = staged_file_buffer,
                                                               Disk& disk = system_disk());

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~StagedFile();

  std::expected<void, std::string> write(std::span<const std::byte> bytes);
  std::expected<void, std::string> write(std::string_view text);
  // Writes out what is buffered (and waits until a reader lent the buffers has read it); the file stays
  // open and staged.
  std::expected<void, std::string> flush();
  // Before the first write: every buffer, once written, is read by `reader` on a thread of its own
  // (BufferedFileWriter::lend_written_buffers); false when no thread can be started. The reader must
  // stay until the file is committed, discarded or destroyed.
  bool lend_written_buffers(core::WrittenBytesReader& reader, std::size_t buffer_size, std::size_t buffer_count);
  // Writes out what is buffered and hands `reader` the file's content from byte `from` on, in order,
  // read through `buffer` (not empty): a check of the content once all of it is written. The file
  // stays open and staged; the failure is the system's text.
  std::expected<void, std::string> read_back(core::WrittenBytesReader& reader, std::uint64_t from,
                                             std::span<std::byte> buffer);
  // Writes out what is buffered and has the system start storing it on the disk, without waiting: a
  // file that grows for a while before its durable commit then leaves that commit little to wait for.
  std::expected<void, std::string> start_storing();
  enum class Durability { flushed, left_to_the_system };

  // Writes out what is buffered, flushes it to the disk, renames the temporary file over the
  // destination and flushes the folder (without the two flushes when `left_to_the_system`). On a
  // failure before the rename the temporary file is removed and the destination is untouched. Once
  // the rename is done the commit has succeeded: a failure of the folder's flush is not reported, since
  // the destination already holds the new content.
  std::expected<void, std::string> commit(Durability durability = Durability::flushed);
  // Removes the temporary file now; the failure is the system's text.
  std::expected<void, std::string> discard();

  // Where the temporary file lies (the folder, for an unnamed one), for messages and tests; the file
  // itself is reached through its folder.
  [[nodiscard]] const std::filesystem::path& temporary_path() const { return temporary_path_; }

  // The same for the destination `name` in `folder`, which the caller opened (a folder that
  // open_parent_beneath reached, say); `folder_path` names it in messages.
  static std::expected<StagedFile, std::string> create_in(UniqueFd folder, std::filesystem::path folder_path,
                                                          std::string name, std::size_t buffer_size, Disk& disk);
  // The same, staged in a file without a name where the system makes one (files/staging.hpp,
  // open_unnamed_file_in), else under a hidden name as create_in does. An unnamed file costs the folder
  // one new entry at its commit instead of a staging entry, a lock and a rename, and leaves nothing
  // behind when its writer dies; the commit's naming is Disk::name_unnamed_at.
  static std::expected<StagedFile, std::string> create_unnamed_in(UniqueFd folder, std::filesystem::path folder_path,
                                                                  std::string name, std::size_t buffer_size,
                                                                  Disk& disk);

 private:
  StagedFile(UniqueFd folder, std::string destination, std::filesystem::path temporary,
             std::filesystem::path temporary_path, BufferedFileWriter writer, Disk& disk);

  Disk* disk_;
  UniqueFd folder_;
  std::string destination_;          // name in the folder
  std::filesystem::path temporary_;  // name in the folder; empty once committed, discarded or moved from
  bool unnamed_ = false;             // staged without a name: temporary_ stays empty
  std::filesystem::path temporary_path_;
  std::optional<BufferedFileWriter> writer_;
};

// The whole content of `destination`, replaced in one step through a StagedFile.
std::expected<void, std::string> replace_file_content(const std::filesystem::path& destination,
                                                      std::string_view content, Disk& disk = system_disk());

}  // namespace orlek::files
