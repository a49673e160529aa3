// The program's entry after the language runtime's start-up: assembles the host, the command
// dispatcher and the page plugins, shows the window and runs its event loop. The process ends with
// _exit when the last window has closed, so no detached thread meets a destroyed static.
#pragma once

namespace orlek::host {

[[noreturn]] void app_main();

}  // namespace orlek::host
