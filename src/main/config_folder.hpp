// The command that makes sure the application's configuration folder exists before the page writes
// its state files into it.
#pragma once

#include <expected>
#include <string>

#include "platform/user_folders.hpp"

namespace orlek::main {

// Creates the application's configuration folder with every missing parent; one that exists already
// is success. The failure is the system's text.
std::expected<void, std::string> ensure_config_dir_exists(
    const platform::Environment& env = platform::process_environment);

}  // namespace orlek::main
