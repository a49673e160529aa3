/*
 * Creates the folder through the error_code overload, so a file system failure comes back as text
 * instead of an exception.
 */
#include "main/config_folder.hpp"

#include <filesystem>
#include <system_error>

#include "core/os_error.hpp"

namespace orlek::main {

std::expected<void, std::string> ensure_config_dir_exists(const platform::Environment& env) {
  std::error_code error;
  std::filesystem::create_directories(platform::app_config_folder(env), error);
  if (error) return std::unexpected(core::os_error_text(error));
  return {};
}

}  // namespace orlek::main
