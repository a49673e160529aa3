// The disk as the commands change it: removals, renames and files written whole, behind one small
// interface, so that a test can make any one of them fail where root cannot (a rename refused, a file
// that stays busy). The system's disk does the real work; tests use one fake of it
// (tests/support/fake_disk.hpp). Reads that cannot fail in a way a test must provoke are plain
// functions beside it.
//
// Two rules hold for every removal here: a link is removed as a link, never followed; and a tree
// removal never leaves the file system it starts on. A folder on which another file system is mounted
// (a bind mount of the same file system included) stops it with EXDEV, before anything below that
// folder is touched, so a mounted disk is never emptied through a folder that merely holds its mount
// point. The system's tree removal is remove_tree (files/folder_tree.hpp), which the staging
// (files/staging.hpp) uses too.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

namespace orlek::files {

// What a written file is: data, or a program that must be runnable.
enum class FileKind {
  data,        // mode 0644 less the umask, as any new file
  executable,  // exactly 0755
};

class Disk {
 public:
  virtual ~Disk() = default;

  // One entry that is not a folder (a file, or a link whatever it points to). A folder fails with
  // EISDIR.
  virtual std::error_code remove_file(const std::filesystem::path& path) = 0;
  // A folder that is empty.
  virtual std::error_code remove_empty_folder(const std::filesystem::path& folder) = 0;
  // What is at `path` with everything below it, on the file system it starts on only (see above).
  // Nothing there is success; anything but a folder is removed as by remove_file; a folder that is
  // itself a mount root is not touched (EXDEV).
  virtual std::error_code remove_tree(const std::filesystem::path& path) = 0;
  // Moves `from` to `to` in one step, replacing what is at `to` (not a folder).
  virtual std::error_code rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Writes `content` as a new file at `path` and flushes it to the disk (fsync) before answering, so
  // that a rename of it that follows never exposes a file whose content is not yet stored. What stood
  // at `path` (a file, or a link, which is never written through) is removed first.
  virtual std::error_code write_file(const std::filesystem::path& path, std::span<const std::byte> content,
                                     FileKind kind) = 0;
  // The entry `from` of the open folder `folder` moved to `to` in the same folder in one step, replacing
  // what is at `to` (not a folder): the commit of a staged file, whose folder was reached once and is
  // kept open so that nothing swapped in on the way changes where the file lands.
  virtual std::error_code rename_at(int folder, const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // The unnamed file `file` (files/staging.hpp, open_unnamed_file_in) given the name `name` in the open
  // folder `folder` in one step, replacing what is there (not a folder): the commit of a staged file
  // that never had a name.
  virtual std::error_code name_unnamed_at(int file, int folder, const std::filesystem::path& name) = 0;
  // The entry `name` of the open folder `folder` removed as a file (a link as a link); a folder fails
  // with EISDIR.
  virtual std::error_code remove_file_at(int folder, const std::filesystem::path& name) = 0;
  // Flushes a folder's entries to the disk, after a rename into it (see files::sync_folder).
  virtual std::error_code sync_folder(const std::filesystem::path& folder) = 0;
};

// The real disk; lives as long as the process.
Disk& system_disk();

// Flushes the entries of `folder` (the names it holds, not the files' contents) to the disk. A file
// replaced durably is written, flushed, renamed over its target and then its folder is flushed: after
// a power loss the target holds the old content or the new one, never an empty or partial file.
std::error_code sync_folder(const std::filesystem::path& folder);

// The metadata of what is at `path`, following links.
std::expected<struct stat, std::error_code> file_metadata(const std::filesystem::path& path);

// Opens `path` for reading (a FIFO without waiting for a writer) and closes it again: the system's
// error when it cannot be opened.
std::error_code check_openable(const std::filesystem::path& path);

}  // namespace orlek::files
