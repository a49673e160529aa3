/*
 * Passes folder requests on to the platform layer and returns its failures as text.
 */
#include "main/folder_commands.hpp"

#include "platform/spawn.hpp"

namespace orlek::main {

std::expected<std::optional<std::string>, std::string> select_folder_dialog(const std::optional<std::string>& title,
                                                                            platform::FolderPicker* picker) {
  if (picker == nullptr) return std::unexpected(std::string(folder_picker_missing_text));
  // Only an absent title gets the default; an empty one is passed on as it is.
  return picker->pick_folder(title ? *title : default_folder_dialog_title);
}

std::expected<void, std::string> open_folder_in_explorer(const std::string& path,
                                                         const std::string& file_manager_command) {
  // The path is its own element of the argument list, not text joined to the command.
  auto started = platform::start_detached_program(file_manager_command, {path});
  if (!started) return std::unexpected("Failed to open folder: " + started.error());
  return {};
}

}  // namespace orlek::main
