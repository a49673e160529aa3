// Where the client cache of one game server lies: a folder named "{serverIp}.{serverPort}" under the
// cache root that the caller gives, else under the user's
// Documents/GTA San Andreas User Files/SAMP/cache.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_folders.hpp"

namespace orlek::game {

inline constexpr std::string_view no_home_folder_text = "Không tìm thấy thư mục home";

// The server's cache folder: `custom_cache_root` joined with "{server_ip}.{server_port}" (the port in
// decimal, the address verbatim); without a root, the home folder (USERPROFILE, else HOME; a variable
// that is empty or not UTF-8 counts as unset) joined with Documents, GTA San Andreas User Files, SAMP,
// cache and that name. Fails with "Không tìm thấy thư mục home" when there is no root and no home
// folder, and with "Địa chỉ server không hợp lệ: {server_ip}" for an address that could name a folder
// outside the root: empty, "." or "..", or holding "/", "\" or NUL.
std::expected<std::filesystem::path, std::string> samp_cache_dir(
    std::string_view server_ip, std::uint16_t server_port, const std::optional<std::string>& custom_cache_root,
    const platform::Environment& env = platform::process_environment);

}  // namespace orlek::game
