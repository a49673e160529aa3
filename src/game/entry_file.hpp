// Writing the content of one archive entry to a file, in place, as every extraction of the program does.
//
// The file is created or truncated and filled with the entry's checked content. A file whose content
// starts with the ELF magic or "#!" is made executable (0755), so that programs and scripts fetched in
// a package can run; no other permission bits come from an archive, and nothing is ever written as a
// link.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "game/zip_reader.hpp"

namespace orlek::game {

struct EntryWriteError {
  enum class Stage {
    create,   // the file could not be created or truncated
    content,  // the content could not be read from the archive or written to the file
  };
  Stage stage = Stage::create;
  // The target is held by a running program, or is the archive being read, so it cannot be replaced now.
  bool in_use = false;
  std::string message;
};

// Writes the content of the entry that `reader` opened last to `target`; the parent folder must exist.
std::expected<void, EntryWriteError> write_entry_file(ZipReader& reader, const std::filesystem::path& target);

}  // namespace orlek::game
