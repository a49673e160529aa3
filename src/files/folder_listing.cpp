/*
 * Wraps a directory stream that closes with its owner. A walk opens it by path or from a
 * descriptor, calls next() until no entry comes, and passes each entry to the type checks before
 * the following next(); they look the name up relative to the stream's own descriptor.
 */
#include "files/folder_listing.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "files/unique_fd.hpp"

namespace orlek::files {
namespace {

std::error_code last_error() { return {errno, std::system_category()}; }

}  // namespace

void FolderListing::Closer::operator()(DIR* listing) const { ::closedir(listing); }

std::expected<FolderListing, std::error_code> FolderListing::open(const std::filesystem::path& path) {
  DIR* listing = ::opendir(path.c_str());
  if (listing == nullptr) return std::unexpected(last_error());
  return FolderListing(listing);
}

// The duplicate shares its read position with `folder`, so the listing starts where that stands.
std::expected<FolderListing, std::error_code> FolderListing::open_at(int folder) {
  // fdopendir takes the descriptor it is given; the caller keeps its own for the *at calls.
  UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!copy) return std::unexpected(last_error());
  DIR* listing = ::fdopendir(copy.get());
  // A failed fdopendir leaves the descriptor with `copy`; after success closedir closes it, hence
  // the release below.
  if (listing == nullptr) return std::unexpected(last_error());
  (void)copy.release();
  return FolderListing(listing);
}

std::expected<std::optional<FolderListing::Entry>, std::error_code> FolderListing::next() {
  while (true) {
    // readdir answers null both at the end and on failure; only errno, cleared first, tells them
    // apart.
    errno = 0;
    const dirent* entry = ::readdir(listing_.get());
    if (entry == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      return std::nullopt;
    }
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") return Entry{name, entry->d_type};
  }
}

std::optional<EntryType> FolderListing::type_of(const Entry& entry) const {
  unsigned char type = entry.listed_type;
  if (type == DT_UNKNOWN) {
    struct stat info {};
    // The name is the listing's own, terminated where the system wrote it.
    if (::fstatat(descriptor(), entry.name.data(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    // Sockets and devices become DT_FIFO too, which the switch answers as `other`.
    type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_FIFO;
  }
  switch (type) {
    case DT_DIR:
      return EntryType::folder;
    case DT_REG:
      return EntryType::regular_file;
    case DT_LNK:
      return EntryType::link;
    default:
      return EntryType::other;
  }
}

bool FolderListing::leads_to_regular_file(const Entry& entry) const {
  struct stat target {};
  // Flags of 0 follow links; a dangling one fails the call and answers false.
  return ::fstatat(descriptor(), entry.name.data(), &target, 0) == 0 && S_ISREG(target.st_mode);
}

int FolderListing::descriptor() const { return ::dirfd(listing_.get()); }

}  // namespace orlek::files
