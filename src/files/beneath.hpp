// Folders below a root folder, reached without following any symbolic link that lies below it.
//
// A relative path from outside (a document, an archive entry, the whitelist, the catalog) is resolved by
// the kernel beneath the root in one step (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), so a
// link planted inside the root, by an earlier archive or by hand, never leads a write or a removal
// anywhere else, not even one swapped in while the path is being resolved. Where the kernel has no
// openat2 (ENOSYS), the path is walked one component at a time instead, each opened on its own without
// following a link. The root itself is the caller's folder and is taken as it is, links included.
//
// Relative paths are "/"-separated; empty and "." components count for nothing and ".." is refused
// (EINVAL), so a path never climbs out, even to come back. The caller works on what it was given with
// the *at calls (openat, renameat, unlinkat) on the folder's descriptor, or with the calls at the end
// of this header, which create and remove a file in a folder so reached.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "files/disk.hpp"
#include "files/unique_fd.hpp"

namespace orlek::files {

struct BeneathFailure {
  // A component below the root is a symbolic link: the path is not followed (ELOOP, or ENOTDIR where a
  // link stands for a folder in the walk).
  bool through_link = false;
  // The system's error number.
  int error = 0;
};

// The root folder opened for the *at calls. With `create`, it is made first with every missing ancestor.
std::expected<UniqueFd, BeneathFailure> open_root_folder(const std::filesystem::path& root, bool create);

// The folder `relative` below the open folder `root` (the root itself for an empty path). With
// `create`, every missing folder on the way is created.
std::expected<UniqueFd, BeneathFailure> open_folder_beneath(int root, std::string_view relative, bool create);

// Where an entry named by a relative path lies: its folder, open, and its own name in that folder.
struct EntryBeneath {
  UniqueFd folder;
  std::string name;
};

// The folder that holds the last component of `relative`, below `root`, and that component. The last
// component itself is not resolved: the caller opens it without following a link (O_NOFOLLOW) or
// removes it (unlinkat, which removes a link itself, never what it points to). A path without a last
// component (empty, only "." parts) is refused with EINVAL. With `create`, the root and every missing
// folder on the way are created.
std::expected<EntryBeneath, BeneathFailure> open_parent_beneath(const std::filesystem::path& root,
                                                                std::string_view relative, bool create);

// The component walk that stands in for the kernel's resolution where openat2 is missing; the same
// answers as open_folder_beneath, kept callable so that both ways are tested alike.
std::expected<UniqueFd, BeneathFailure> walk_folder_beneath(int root, std::string_view relative, bool create);

// The folder `relative` below `root` ("/"-separated; empty and "." components count for nothing, ".."
// is refused), opened for use with the *at calls. With `create`, the root and every missing folder on
// the way are created.
std::expected<UniqueFd, BeneathFailure> open_folder_beneath(const std::filesystem::path& root,
                                                            std::string_view relative, bool create);

// The file `name` directly in the open folder `folder`, opened for writing and truncated, or created
// with `mode` (before the umask). A symbolic link under that name, or a file that has a second link (a
// hard link shared with a file elsewhere), is removed and replaced by a new file, never written
// through; a FIFO or device there is an error, never a wait. Fails with the system's error number.
std::expected<UniqueFd, int> create_file_in(int folder, std::string_view name, mode_t mode);

// A new file `name` in the open folder `folder`, created with `mode` (before the umask) only where the
// name is free, so that nothing already lying there is opened, replaced or followed. Fails with the
// system's error number (EEXIST where the name is taken, whatever takes it).
std::expected<UniqueFd, int> create_new_file_in(int folder, std::string_view name, mode_t mode);

// Removes the file `name` directly in the open folder `folder` as a file: a folder there is refused
// (EISDIR) and a link there is removed itself, never what it points to. Fails with the system's error
// number.
std::expected<void, int> remove_file_in(int folder, std::string_view name);

// Removes the file `relative` below `root` as a file: a folder there is refused (EISDIR) and a link
// there is removed itself, never what it points to. A link on the way fails as `through_link` with
// nothing removed. The removal itself is `disk`'s (Disk::remove_file_at).
std::expected<void, BeneathFailure> remove_file_beneath(const std::filesystem::path& root, std::string_view relative,
                                                        Disk& disk = system_disk());

}  // namespace orlek::files
