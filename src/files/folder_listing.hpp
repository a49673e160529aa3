// The entries of one folder, as the system lists them: the one owner of an open listing (DIR*) in the
// program. Walks build on it (files/folder_tree.hpp, the verification's search for stray files).
#pragma once

#include <dirent.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace orlek::files {

// What an entry is, as far as a walk needs to know.
enum class EntryType { folder, regular_file, link, other };

class FolderListing {
 public:
  // The folder at `path`, following links as a path lookup does.
  static std::expected<FolderListing, std::error_code> open(const std::filesystem::path& path);
  // The open folder `folder`; the listing reads a descriptor of its own, the caller keeps `folder`.
  static std::expected<FolderListing, std::error_code> open_at(int folder);

  // One entry; the name is valid until the next call of next().
  struct Entry {
    std::string_view name;
    unsigned char listed_type;  // the listing's d_type, DT_UNKNOWN where the file system gives none
  };

  // The next entry other than "." and ".."; none at the end; a failed read as the system's error.
  std::expected<std::optional<Entry>, std::error_code> next();

  // The entry's type: from the listing where the file system gave it, otherwise looked at (a link as a
  // link); none when it cannot be looked at.
  [[nodiscard]] std::optional<EntryType> type_of(const Entry& entry) const;
  // Whether the entry, followed where it is a link, is a regular file.
  [[nodiscard]] bool leads_to_regular_file(const Entry& entry) const;

  // The listing's own descriptor, for the *at calls on its entries.
  [[nodiscard]] int descriptor() const;

 private:
  struct Closer {
    void operator()(DIR* listing) const;
  };
  explicit FolderListing(DIR* listing) : listing_(listing) {}

  std::unique_ptr<DIR, Closer> listing_;
};

}  // namespace orlek::files
