// Whether something stands at a path, for the many checks whose answer to "cannot tell" is "no".
#pragma once

#include <filesystem>

namespace orlek::files {

// True when the path names a file, folder or anything else, following symbolic links (a dangling
// link is nothing). A path that cannot be examined (a missing or unreadable folder on the way) counts
// as absent: the error is not reported.
bool something_exists_at(const std::filesystem::path& path);

}  // namespace orlek::files
