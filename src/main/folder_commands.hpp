// The folder dialog and the opening of a folder in the file manager.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "platform/folder_picker.hpp"

namespace orlek::main {

inline constexpr const char* default_folder_dialog_title = "Chọn thư mục cài đặt";
inline constexpr const char* folder_picker_missing_text = "Folder picker is not available in this window";

// Shows the folder picker with `title` (else "Chọn thư mục cài đặt") and waits for it: the chosen
// folder, or none when it was cancelled. Without a picker (a host that has no window) it fails with
// folder_picker_missing_text.
std::expected<std::optional<std::string>, std::string> select_folder_dialog(const std::optional<std::string>& title,
                                                                            platform::FolderPicker* picker);

// Starts `file_manager_command` with `path` as its only argument and does not wait for it. Fails with
// "Failed to open folder: {error}" when the program cannot be started; what it does with the path, a
// missing folder included, is its own affair.
std::expected<void, std::string> open_folder_in_explorer(const std::string& path,
                                                         const std::string& file_manager_command);

}  // namespace orlek::main
