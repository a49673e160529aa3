// The user's folders, as the Linux build stands them in for the Windows ones.
//
// Every lookup reads the environment through an `Environment`, so tests can give their own variables
// without touching the process's.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orlek::platform {

// Answers an environment variable's value, none when it is unset.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own environment.
std::optional<std::string> process_environment(std::string_view name);

// HOME, else the password database's home folder of the current user.
std::filesystem::path home_folder(const Environment& env = process_environment);

// $XDG_CONFIG_HOME, else ~/.config: where the roaming application data of Windows lives here.
std::filesystem::path user_config_folder(const Environment& env = process_environment);

// The application's configuration folder (user_config_folder() / "com.launcher.orlek"), shared by the
// backend and the page's path plugin.
std::filesystem::path app_config_folder(const Environment& env = process_environment);

// LOCALAPPDATA when set, else $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path local_app_data_folder(const Environment& env = process_environment);

// The Wine prefix that holds the Windows drives: $WINEPREFIX, else ~/.wine.
std::filesystem::path wine_prefix(const Environment& env = process_environment);

}  // namespace orlek::platform
