// Page operations of the self-updater: "check" and "download_and_install". This build carries no
// updater yet, so both answer that they are not available; the page shows its failed state.
#pragma once

#include "host/page_plugin.hpp"

namespace orlek::host {

class UpdaterPlugin final : public PagePlugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "updater"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            app::Reply reply) override;
};

}  // namespace orlek::host
