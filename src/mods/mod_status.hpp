// update_mod_status: a status text written into the metadata of one whitelist entry.
#pragma once

#include <expected>
#include <string>

namespace orlek::mods {

// Sets the member "status" of the metadata of the first entry with this mod id, when that metadata is
// an object (other metadata stays as it is), and rewrites the whole whitelist under the folder's lock.
// Answers "Mod status updated to: " + status. Failures: the whitelist's load error, "Không tìm thấy mod
// với ID: " + mod id, "Không thể ghi whitelist: " + the system's text.
std::expected<std::string, std::string> update_mod_status(const std::string& install_path, const std::string& mod_id,
                                                          const std::string& status);

}  // namespace orlek::mods
