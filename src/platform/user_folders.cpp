/*
 * Works out the user's folders from environment variables, with fixed places below the home folder
 * as fallback. Variables are read through the given lookup, so a caller can supply its own
 * environment. No folder is created or checked for existence.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "config/build_settings.hpp"

namespace orlek::platform {
namespace {

// Treats a variable set to an empty text as unset, so the fallbacks apply.
std::optional<std::string> non_empty(const Environment& env, std::string_view name) {
  auto value = env(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a closing NUL, which a string_view does not promise, hence the copy.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path home_folder(const Environment& env) {
  if (auto home = non_empty(env, "HOME")) return *home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives status 0 with `found` null, so both are checked. The folder's
  // text lies in `buffer` and is copied into the returned path before that goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

std::filesystem::path user_config_folder(const Environment& env) {
  if (auto config = non_empty(env, "XDG_CONFIG_HOME")) return *config;
  return home_folder(env) / ".config";
}

std::filesystem::path app_config_folder(const Environment& env) {
  return user_config_folder(env) / std::string(config::identifier);
}

std::filesystem::path local_app_data_folder(const Environment& env) {
  if (auto local = non_empty(env, "LOCALAPPDATA")) return *local;
  if (auto data = non_empty(env, "XDG_DATA_HOME")) return *data;
  return home_folder(env) / ".local" / "share";
}

std::filesystem::path wine_prefix(const Environment& env) {
  if (auto prefix = non_empty(env, "WINEPREFIX")) return *prefix;
  return home_folder(env) / ".wine";
}

}  // namespace orlek::platform
