/*
 * Builds the cache path of one server purely by joining text: the address is vetted first, then a
 * root is chosen, and the disk is not touched, so the folder may not exist.
 */
#include "game/samp_cache_dir.hpp"

#include "core/utf8_text.hpp"

namespace orlek::game {
namespace {

std::optional<std::string> home_variable(const platform::Environment& env, std::string_view name) {
  auto value = env(name);
  // An empty value would turn the joined path into a relative one.
  if (!value || value->empty() || !core::is_valid_utf8(*value)) return std::nullopt;
  return value;
}

// An address that, used as a folder name, stays one folder directly under the root.
bool is_folder_safe_address(std::string_view server_ip) {
  // The length 3 keeps the NUL in the searched set; a plain literal would end before it.
  return !server_ip.empty() && server_ip != "." && server_ip != ".." &&
         server_ip.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

std::expected<std::filesystem::path, std::string> samp_cache_dir(std::string_view server_ip, std::uint16_t server_port,
                                                                 const std::optional<std::string>& custom_cache_root,
                                                                 const platform::Environment& env) {
  // Must precede the joins: "/x" with port 7777 would give "/x.7777", and path's "/" operator
  // drops the root before an absolute right side.
  if (!is_folder_safe_address(server_ip)) {
    return std::unexpected("Địa chỉ server không hợp lệ: " + std::string(server_ip));
  }
  const std::string folder_name = std::string(server_ip) + "." + std::to_string(server_port);
  if (custom_cache_root) return std::filesystem::path(*custom_cache_root) / folder_name;
  auto home = home_variable(env, "USERPROFILE");
  if (!home) home = home_variable(env, "HOME");
  if (!home) return std::unexpected(std::string(no_home_folder_text));
  return std::filesystem::path(*home) / "Documents" / "GTA San Andreas User Files" / "SAMP" / "cache" / folder_name;
}

}  // namespace orlek::game
