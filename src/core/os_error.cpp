#include "core/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace orlek::core {

std::string os_error_text(int error_number) {
  // strerror_r in its GNU form answers a pointer that may or may not be the buffer.
  char buffer[256];
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value());
  }
  return error.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace orlek::core
