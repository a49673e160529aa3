/*
 * Asks the standard library through its non-throwing overload, which answers false on error.
 */
#include "files/file_exists.hpp"

#include <system_error>

namespace orlek::files {

bool something_exists_at(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace orlek::files
