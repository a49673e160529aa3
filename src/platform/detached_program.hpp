// Starting a program that runs on its own, such as the file manager: the launcher neither waits for it
// nor reads what it prints, and the ended child is reaped in the background so that it leaves no
// zombie.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace orlek::platform {

// Starts `program` (searched on PATH when it holds no "/") with exactly `arguments` after its name, no
// shell in between, standard streams on /dev/null. Answers the child's pid, or the system's text for
// the failure to start it ("No such file or directory (os error 2)").
std::expected<pid_t, std::string> start_detached_program(const std::string& program,
                                                         const std::vector<std::string>& arguments);

}  // namespace orlek::platform
