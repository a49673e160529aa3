// The file errors that the program treats apart, as they show on this system.
#pragma once

namespace orlek::files {

// The file is held by a running program and cannot be replaced now (the Windows sharing violation):
// ETXTBSY for a running executable, EBUSY for a file or folder in use by the system.
bool is_sharing_violation(int error_number);

// The operation is not permitted on this file (the Windows access-denied error): EACCES or EPERM.
bool is_access_denied(int error_number);

}  // namespace orlek::files
