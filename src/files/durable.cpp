/*
 * Runs both flushes through one fsync loop; the folder's flush only filters the result.
 */
#include "files/durable.hpp"

#include <unistd.h>

#include <cerrno>

namespace orlek::files {

std::error_code sync_descriptor(int fd) {
  int result = 0;
  do result = ::fsync(fd);
  while (result != 0 && errno == EINTR);
  if (result != 0) return {errno, std::system_category()};
  return {};
}

std::error_code sync_folder_entries(int folder) {
  std::error_code error = sync_descriptor(folder);
  // Only these two errors are dropped: EIO, say, still reaches the caller.
  if (error.value() == EBADF || error.value() == EINVAL) return {};
  return error;
}

}  // namespace orlek::files
