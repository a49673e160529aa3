// Flushes to the disk, for files replaced durably: the new file is written and flushed, renamed over
// its target, then its folder is flushed, so after a power loss the target holds the old content or the
// new one, never an empty or partial file.
#pragma once

#include <system_error>

namespace orlek::files {

// Flushes an open file's content (fsync), again after an interruption.
std::error_code sync_descriptor(int fd);

// Flushes the entries of an open folder (the names it holds, a rename just made among them). A
// descriptor that cannot be flushed (EBADF: opened for the path only; EINVAL: a file system without the
// call) leaves it to the system and counts as done.
std::error_code sync_folder_entries(int folder);

}  // namespace orlek::files
