// Page operation "open_url" {url}: hands an address that passes the opener's rule to the system's
// default handler.
#pragma once

#include "host/page_plugin.hpp"
#include "host/web_host.hpp"

namespace orlek::host {

class OpenerPlugin final : public PagePlugin {
 public:
  explicit OpenerPlugin(WebHost& host) : host_(host) {}
  [[nodiscard]] std::string_view name() const override { return "opener"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            main::Reply reply) override;

 private:
  WebHost& host_;
};

}  // namespace orlek::host
