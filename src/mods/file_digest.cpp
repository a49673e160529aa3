#include "mods/file_digest.hpp"

#include <cerrno>

#include "core/os_error.hpp"
#include "core/sha256.hpp"
#include "files/file_sha256.hpp"

namespace orlek::mods {
namespace {

// The digest routine opens the file first, then refuses a folder (EISDIR) or another non-regular file
// (EINVAL), and a failed read is mostly EIO; anything else that it reports comes from the open.
bool failed_after_open(const std::string& error) {
  return error == core::os_error_text(EISDIR) || error == core::os_error_text(EINVAL) ||
         error == core::os_error_text(EIO);
}

}  // namespace

std::expected<std::string, std::string> sha256_file_buffered(const std::filesystem::path& path) {
  auto digest = files::sha256_file_with_buffer(path, mod_digest_buffer_size);
  if (!digest) {
    const char* prefix = failed_after_open(digest.error()) ? "Không thể đọc file: " : "Không thể mở file: ";
    return std::unexpected(prefix + digest.error());
  }
  return core::to_upper_ascii(*digest);
}

}  // namespace orlek::mods
