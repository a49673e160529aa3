// backup_mods_before_operation: prepares a dated backup folder for a game folder's `mods` folder.
// It creates the folder only; no file is copied into it.
#pragma once

#include <expected>
#include <string>

#include "core/time_text.hpp"

namespace orlek::mods {

// `{install_path}/mods_backup/{stamp}`, the stamp being the clock's UTC time as "%Y%m%d_%H%M%S". The
// folder (with `mods_backup`) is created only when something exists at `{install_path}/mods`; its path
// is answered either way, and beneath the game folder without following a symbolic link (a link on the
// way fails with the system's text). Failure: "Không thể tạo thư mục backup: " + the system's text.
std::expected<std::string, std::string> backup_mods_before_operation(const std::string& install_path,
                                                                     const core::Clock& clock = core::SystemClock());

}  // namespace orlek::mods
