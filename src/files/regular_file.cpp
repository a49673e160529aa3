/*
 * Reads a regular file into a string, bounded by the caller's cap. Both public functions open the
 * file and pass the descriptor to read_whole_regular_file, which checks kind and size before
 * reading to the end; with_error_text then turns an error number into text.
 */
#include "files/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/os_error.hpp"
#include "files/unique_fd.hpp"

namespace orlek::files {

namespace {

// O_NONBLOCK: the open of a FIFO returns at once instead of waiting for a writer; it is refused below.
constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

std::expected<std::string, int> read_whole_regular_file(const UniqueFd& fd, std::size_t cap) {
  // errno is still that of the caller's open, so no other system call may come between.
  if (!fd) return std::unexpected(errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(errno);
  if (S_ISDIR(info.st_mode)) return std::unexpected(EISDIR);
  if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
  if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > cap) return std::unexpected(EFBIG);

  std::string content;
  // The reported size only sets the first allocation; the loop reads until end of file.
  content.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (count == 0) return content;
    // content never exceeds cap, so the subtraction cannot wrap. With a cap of 10 and 8 bytes
    // held, a read of 3 exceeds the 2 left and is refused.
    if (static_cast<std::size_t>(count) > cap - content.size()) return std::unexpected(EFBIG);
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

std::expected<std::string, std::string> with_error_text(std::expected<std::string, int> content) {
  if (!content) return std::unexpected(core::os_error_text(content.error()));
  return std::move(*content);
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::size_t cap) {
  return with_error_text(read_whole_regular_file(UniqueFd(::open(path.c_str(), read_flags)), cap));
}

std::expected<std::string, std::string> read_regular_file_in(int folder, std::string_view name, std::size_t cap) {
  // A string_view need not end in a null character, which openat requires.
  const std::string own_name(name);
  return with_error_text(
      read_whole_regular_file(UniqueFd(::openat(folder, own_name.c_str(), read_flags | O_NOFOLLOW)), cap));
}

}  // namespace orlek::files
