// update_mod_status: a status text written into the metadata of one whitelist entry.
#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "files/folder_lock.hpp"

namespace orlek::mods {

// Sets the member "status" of the metadata of the first entry with this mod id, when that metadata is
// an object (other metadata stays as it is), and rewrites the whole whitelist under the folder's lock.
// Answers "Mod status updated to: " + status. Failures: the whitelist's load error, "Không tìm thấy mod
// với ID: " + mod id, "Không thể ghi whitelist: " + the system's text, or the lock's reason when another
// holds the lock for longer than `lock_wait`.
std::expected<std::string, std::string> update_mod_status(
    const std::string& install_path, const std::string& mod_id, const std::string& status,
    std::chrono::milliseconds lock_wait = files::folder_lock_wait);

}  // namespace orlek::mods
