#include "mods/mod_backup.hpp"

#include <filesystem>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "files/beneath.hpp"
#include "files/file_exists.hpp"

namespace orlek::mods {

namespace fs = std::filesystem;

std::expected<std::string, std::string> backup_mods_before_operation(const std::string& install_path,
                                                                     const core::Clock& clock) {
  const std::string relative = "mods_backup/" + core::folder_stamp_utc(clock.now());
  fs::path backup = fs::path(install_path) / relative;
  if (files::something_exists_at(fs::path(install_path) / "mods")) {
    // Made beneath the game folder without following links: a `mods_backup` planted as a link to
    // another place never gets a folder made there.
    if (auto made = files::open_folder_beneath(install_path, relative, true); !made) {
      return std::unexpected("Không thể tạo thư mục backup: " + core::os_error_text(made.error().error));
    }
    core::log::lazy(core::log::Level::info, core::log::target_main,
                    [&] { return "Mods backup created at: " + backup.string(); });
  }
  return backup.string();
}

}  // namespace orlek::mods
