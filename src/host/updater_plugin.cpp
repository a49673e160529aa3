#include "host/updater_plugin.hpp"

#include "main/answers.hpp"

namespace orlek::host {

void UpdaterPlugin::call(std::string_view operation, const core::json::Value&, const CallSource&, app::Reply reply) {
  if (operation != "check" && operation != "download_and_install") {
    return reply.send(std::unexpected(unknown_operation(name(), operation)));
  }
  reply.send(app::not_available("plugin:updater|" + std::string(operation)));
}

}  // namespace orlek::host
