/*
 * Turns an install request into a whitelist record: it makes sure the mods folder stands, compares
 * the given hash with the one accepted value and hands a filled entry to `upsert_whitelist_entry`.
 * The folder step comes first, so a refused hash still leaves the folder behind. A refusal is an
 * ordinary answer with success false, while folder and whitelist failures come back as the
 * unexpected text, so a caller has to check both.
 */
#include "mods/mod_install.hpp"

#include <filesystem>
#include <system_error>

#include "core/log.hpp"
#include "core/os_error.hpp"
#include "mods/whitelist.hpp"

namespace orlek::mods {
namespace {

namespace fs = std::filesystem;

// Written into each entry as its size, since there is no file to measure.
constexpr std::uint64_t recorded_install_size = 1'048'576;

// The inner braces make "tags" a one-element array, ["server"], not a plain string.
nlohmann::json installed_mod_metadata() {
  return nlohmann::json{{"author", "Unknown"},
                        {"version", "1.0.0"},
                        {"description", "Mod from server"},
                        {"compatibility", "GTA SA"},
                        {"tags", {"server"}}};
}

}  // namespace

std::expected<ModInstallResult, std::string> install_mod_from_server(
    const std::string& install_path, const std::string& mod_id, const std::string& mod_url, const std::string& mod_hash,
    const core::Clock& clock, std::chrono::milliseconds lock_wait) {
  fs::path mods_folder = fs::path(install_path) / "mods";
  std::error_code error;
  // A failed look-up also counts as absent; `create_directories` then sets `error` anew, so its
  // own outcome alone decides.
  if (!fs::exists(mods_folder, error)) {
    fs::create_directories(mods_folder, error);
    if (error) return std::unexpected("Không thể tạo thư mục mods: " + core::os_error_text(error));
  }
  std::string file_name = mod_id + ".zip";
  core::log::lazy(core::log::Level::info, core::log::target_main,
                  [&] { return "Simulating mod download: " + mod_url + " -> " + (mods_folder / file_name).string(); });

  if (mod_hash != install_placeholder_hash) {
    return ModInstallResult{.success = false,
                            .mod_path = std::nullopt,
                            .message = "Mod hash không khớp - có thể bị hỏng hoặc bị thay đổi",
                            .error = "Hash mismatch"};
  }
  // Built with a forward slash by hand, so the recorded text is the same on every platform: id
  // "abc" gives "mods/abc.zip".
  std::string mod_path = "mods/" + file_name;
  ModWhitelist entry{.mod_id = mod_id,
                     .file_name = file_name,
                     .file_path = mod_path,
                     .file_size = recorded_install_size,
                     .file_hash = mod_hash,
                     .mod_type = "default",
                     .installed_at = core::rfc3339_utc(clock.now()),
                     .source = "server",
                     .metadata = installed_mod_metadata()};
  if (auto upserted = upsert_whitelist_entry(install_path, entry, lock_wait); !upserted) {
    return std::unexpected(std::move(upserted.error()));
  }
  return ModInstallResult{.success = true,
                          .mod_path = std::move(mod_path),
                          .message = "Mod đã được cài đặt thành công",
                          .error = std::nullopt};
}

}  // namespace orlek::mods
