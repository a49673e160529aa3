// Failure texts of operating-system calls: the system's own message, then " (os error N)".
#pragma once

#include <string>
#include <system_error>

namespace orlek::core {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);
// The text for an error code of the system category (as std::filesystem reports them).
std::string os_error_text(const std::error_code& error);
// The text for the current errno.
std::string last_os_error_text();

}  // namespace orlek::core
