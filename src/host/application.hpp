// The program's entry after the language runtime's start-up: assembles the host, the command
// dispatcher and the page plugins, shows the window and runs its event loop. The process ends with
// _exit when the last window has closed, so no detached thread meets a destroyed static.
#pragma once

#include <span>
#include <string_view>

namespace orlek::host {

struct LaunchOptions {
  // Lets a WebDriver session (WebKitWebDriver) drive the window; off unless the switch is given.
  bool automation = false;
};

// The launcher's switches: "--automation" turns automation on; every other argument is ignored.
LaunchOptions launch_options_from(std::span<const std::string_view> arguments);

[[noreturn]] void app_main(LaunchOptions options);

}  // namespace orlek::host
