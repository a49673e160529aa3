/*
 * Passes each operation to the host for the window that sent the call; the arguments are not read.
 */
#include "host/window_plugin.hpp"

namespace orlek::host {

void WindowPlugin::call(std::string_view operation, const core::json::Value&, const CallSource& source,
                        main::Reply reply) {
  if (operation == "minimize") {
    host_.minimize(source.window_label);
  } else if (operation == "close") {
    host_.close(source.window_label);
  } else if (operation == "start_dragging") {
    host_.start_dragging(source.window_label);
  } else {
    return reply.send(std::unexpected(unknown_operation(name(), operation)));
  }
  // JSON null: the operation was handed over, with no result to report.
  reply.send(std::string("null"));
}

}  // namespace orlek::host
