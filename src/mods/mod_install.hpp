// install_mod_from_server: records a server mod as installed in the whitelist without downloading
// anything, provided that the given hash is the built-in placeholder.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/time_text.hpp"
#include "files/folder_lock.hpp"

namespace orlek::mods {

// The only mod hash that the command accepts.
inline constexpr std::string_view install_placeholder_hash = "orlek-server-mod-ready";
static_assert(install_placeholder_hash.size() == 22);

struct ModInstallResult {
  bool success = false;
  std::optional<std::string> mod_path;  // "mods/{modId}.zip" on success
  std::string message;
  std::optional<std::string> error;  // "Hash mismatch" on refusal
};

constexpr auto describe(std::type_identity<ModInstallResult>) {
  return core::record("ModInstallResult", core::field("success", &ModInstallResult::success),
                      core::field("mod_path", &ModInstallResult::mod_path),
                      core::field("message", &ModInstallResult::message),
                      core::field("error", &ModInstallResult::error));
}

// Creates `{install_path}/mods` when it is absent ("Không thể tạo thư mục mods: " + the system's text
// on failure), then, for the placeholder hash, upserts the entry "{modId}.zip" (file_path
// "mods/{modId}.zip", size 1 MiB, mod_type "default", source "server") into the whitelist; an upsert
// failure fails the call with its text. Any other hash is answered with success false and "Hash
// mismatch", the whitelist untouched. Nothing is fetched from `mod_url`.
std::expected<ModInstallResult, std::string> install_mod_from_server(
    const std::string& install_path, const std::string& mod_id, const std::string& mod_url, const std::string& mod_hash,
    const core::Clock& clock = core::SystemClock(), std::chrono::milliseconds lock_wait = files::folder_lock_wait);

}  // namespace orlek::mods
