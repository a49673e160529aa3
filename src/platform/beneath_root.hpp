// Writing below a root folder without following any symbolic link that lies below it.
//
// A relative path from outside (an archive entry's name) is walked one component at a time, each
// opened on its own without following a link, so a link planted inside the root (by an earlier
// archive, or by hand) never leads a write anywhere else. The root itself is the caller's folder and is
// taken as it is, links included.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string_view>

#include "core/unique_fd.hpp"

namespace orlek::platform {

struct BeneathFailure {
  // A component below the root is a symbolic link: the path is not followed.
  bool through_link = false;
  // The system's error number otherwise.
  int error = 0;
};

// The folder `relative` below `root` ("/"-separated; empty and "." components count for nothing, ".."
// is refused), opened for use with the *at calls. With `create`, the root and every missing folder on
// the way are created.
std::expected<core::UniqueFd, BeneathFailure> open_folder_beneath(const std::filesystem::path& root,
                                                                 std::string_view relative, bool create);

// The file `name` directly in the open folder `folder`, opened for writing and truncated, or created
// with `mode` (before the umask). A symbolic link under that name is removed and replaced by the file,
// never written through; a FIFO or device there is an error, never a wait. Fails with the system's
// error number.
std::expected<core::UniqueFd, int> create_file_in(int folder, std::string_view name, mode_t mode);

}  // namespace orlek::platform
