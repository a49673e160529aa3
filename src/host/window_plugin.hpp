// Page operations on the calling window: minimise, close, and start dragging from the page's drag
// region (the window has no system title bar).
#pragma once

#include "host/page_plugin.hpp"
#include "host/web_host.hpp"

namespace orlek::host {

class WindowPlugin final : public PagePlugin {
 public:
  explicit WindowPlugin(WebHost& host) : host_(host) {}
  [[nodiscard]] std::string_view name() const override { return "window"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            main::Reply reply) override;

 private:
  WebHost& host_;
};

}  // namespace orlek::host
