/*
 * Serialises a finished inventory, swaps it in as the game folder's JSON file and puts its own
 * prefix before the error text when the replacement fails.
 */
#include "mods/mod_inventory.hpp"

#include "files/staged_file.hpp"

namespace orlek::mods {

std::filesystem::path inventory_file_path(const std::filesystem::path& game_folder) {
  return game_folder / inventory_file_name;
}

std::expected<void, std::string> write_mod_inventory(const std::filesystem::path& game_folder,
                                                     const LocalModInventory& inventory) {
  if (auto written =
          files::replace_file_content(inventory_file_path(game_folder), core::to_pretty_text(core::to_json(inventory)));
      !written) {
    return std::unexpected("Không thể lưu inventory: " + written.error());
  }
  return {};
}

}  // namespace orlek::mods
