// Writing the content of one archive entry to a file, in place, as every extraction of the program does.
//
// The file is created or truncated and filled with the entry's checked content; when the content
// cannot be read or written whole (a full disk, a damaged entry) or the file cannot be closed, the file
// is removed before the failure is answered, so that a torn file never stands under the entry's name
// and the next verification finds it missing. A file whose content
// starts with the ELF magic or "#!" is made executable (0755), so that programs and scripts fetched in
// a package can run; no other permission bits come from an archive, and nothing is ever written as a
// link. No symbolic link that already lies below the root is followed: one on the way makes the entry
// fail as `through_link` before anything is written, and one in the file's own place is replaced by
// the file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

#include "files/beneath.hpp"
#include "files/unique_fd.hpp"
#include "game/zip_reader.hpp"

namespace orlek::game {

struct EntryWriteError {
  enum class Stage {
    parent,   // the folders on the way could not be created or opened
    create,   // the file could not be created or truncated
    content,  // the content could not be read from the archive or written to the file
  };
  Stage stage = Stage::create;
  // A folder on the way is a symbolic link (stage parent): the entry must be passed over as unsafe.
  bool through_link = false;
  // The target is held by a running program, or is the archive being read, so it cannot be replaced now.
  bool in_use = false;
  std::string message;
};

// The folders below one extraction's root, each opened once and kept open: an archive of many small
// files would otherwise open the root and walk down to an entry's folder again for every entry, which
// costs more than writing the entry. Folders are opened beneath the root as everywhere else, so a link
// below it is never followed; the extraction writes no links, so a folder once opened stays the one its
// path names. At most `kept_folders` stay open at a time.
class EntryFolders {
 public:
  explicit EntryFolders(std::filesystem::path root) : root_(std::move(root)) {}

  // The folder `relative` below the root (the root for an empty path), created with the folders on the
  // way; the descriptor stays owned here.
  std::expected<int, files::BeneathFailure> open(std::string_view relative);

 private:
  static constexpr std::size_t kept_folders = 256;
  std::filesystem::path root_;
  files::UniqueFd root_folder_;
  std::unordered_map<std::string, files::UniqueFd> folders_;
};

// Writes the content of the entry that `reader` opened last to the file `relative` ("/"-separated,
// without "..") below `root`, creating the folders on the way.
std::expected<void, EntryWriteError> write_entry_file(EntryContentSource& reader, const std::filesystem::path& root,
                                                      std::string_view relative);
// The same below the root of `folders`, reusing the folders it holds open.
std::expected<void, EntryWriteError> write_entry_file(EntryContentSource& reader, EntryFolders& folders,
                                                      std::string_view relative);

// The folder `relative` below `root`, created with the folders on the way, without following a link
// below the root (`through_link` then, in stage parent).
std::expected<void, EntryWriteError> create_entry_folder(const std::filesystem::path& root, std::string_view relative);
std::expected<void, EntryWriteError> create_entry_folder(EntryFolders& folders, std::string_view relative);

}  // namespace orlek::game
