#include "mods/mod_backup.hpp"

#include <filesystem>
#include <system_error>

#include "core/log.hpp"
#include "core/os_error.hpp"

namespace orlek::mods {

namespace fs = std::filesystem;

std::expected<std::string, std::string> backup_mods_before_operation(const std::string& install_path,
                                                                     const core::Clock& clock) {
  fs::path backup = fs::path(install_path) / "mods_backup" / core::folder_stamp_utc(clock.now());
  std::error_code error;
  if (fs::exists(fs::path(install_path) / "mods", error)) {
    fs::create_directories(backup, error);
    if (error) return std::unexpected("Không thể tạo thư mục backup: " + core::os_error_text(error));
    core::log::lazy(core::log::Level::info, core::log::target_main,
                    [&] { return "Mods backup created at: " + backup.string(); });
  }
  return backup.string();
}

}  // namespace orlek::mods
