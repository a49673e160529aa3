/*
 * Sorts errno values into two disjoint groups by plain comparison; zero belongs to neither.
 */
#include "files/file_errors.hpp"

#include <cerrno>

namespace orlek::files {

bool is_sharing_violation(int error_number) { return error_number == ETXTBSY || error_number == EBUSY; }

bool is_access_denied(int error_number) { return error_number == EACCES || error_number == EPERM; }

}  // namespace orlek::files
