// How the game's commands word an HTTP client that the application could not make; the client's
// reason follows the text.
#pragma once

#include <string_view>

namespace orlek::game {

// The game files' download and the packages.
inline constexpr std::string_view client_not_built_text = "Không thể tạo HTTP client: ";
// The server's client cache: its check, its archive and its file-by-file sync.
inline constexpr std::string_view cache_client_not_built_text = "Lỗi tạo HTTP client: ";

}  // namespace orlek::game
