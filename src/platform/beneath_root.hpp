// Writing and removing below a root folder without following any symbolic link that lies below it.
//
// A relative path from outside (an archive entry's name, a whitelist or catalog path) is resolved
// beneath the root by core/beneath.hpp: the kernel's openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS,
// or one component at a time where the kernel lacks it. A link planted inside the root (by an earlier
// archive, or by hand) therefore never leads a write or a removal anywhere else; the path is refused
// instead, with the system's ELOOP text. The root itself is the caller's folder and is taken as it
// is, links included.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/beneath.hpp"
#include "core/unique_fd.hpp"

namespace orlek::platform {

// `through_link` when a component below the root is a symbolic link; the system's error number.
using core::BeneathFailure;
using core::EntryBeneath;
using core::open_parent_beneath;

// The folder `relative` below `root` ("/"-separated; empty and "." components count for nothing, ".."
// is refused), opened for use with the *at calls. With `create`, the root and every missing folder on
// the way are created.
std::expected<core::UniqueFd, BeneathFailure> open_folder_beneath(const std::filesystem::path& root,
                                                                 std::string_view relative, bool create);

// The file `name` directly in the open folder `folder`, opened for writing and truncated, or created
// with `mode` (before the umask). A symbolic link under that name, or a file that has a second link (a
// hard link shared with a file elsewhere), is removed and replaced by a new file, never written
// through; a FIFO or device there is an error, never a wait. Fails with the system's error number.
std::expected<core::UniqueFd, int> create_file_in(int folder, std::string_view name, mode_t mode);

// A new file `name` in the open folder `folder`, created with `mode` (before the umask) only where the
// name is free, so that nothing already lying there is opened, replaced or followed. Fails with the
// system's error number (EEXIST where the name is taken, whatever takes it).
std::expected<core::UniqueFd, int> create_new_file_in(int folder, std::string_view name, mode_t mode);

// Removes the file `name` directly in the open folder `folder` as a file: a folder there is refused
// (EISDIR) and a link there is removed itself, never what it points to. Fails with the system's error
// number.
std::expected<void, int> remove_file_in(int folder, std::string_view name);

// Removes the file `relative` below `root` as a file: a folder there is refused (EISDIR) and a link
// there is removed itself, never what it points to. A link on the way fails as `through_link` with
// nothing removed.
std::expected<void, BeneathFailure> remove_file_beneath(const std::filesystem::path& root, std::string_view relative);

}  // namespace orlek::platform
