// Page operation "fetch" {url}: one GET of an address inside the HTTP scope, answered with
// {status, status_text, url, headers: [[name, value]...], body}, `url` being the address that finally
// answered. Any status answers; a refused address or a failed transfer fails the call. Redirects are
// followed while they stay inside the scope: each one is checked before it is followed, and one that
// leads outside fails the call before any request goes there. Each fetch runs on a task of its own.
#pragma once

#include <chrono>
#include <cstddef>

#include "core/http.hpp"
#include "host/http_scope.hpp"
#include "host/page_plugin.hpp"

namespace orlek::host {

struct PageHttpLimits {
  std::chrono::milliseconds total_timeout{60'000};
  core::LowSpeedLimit low_speed{.bytes_per_second = 1, .duration = std::chrono::seconds(30)};
  std::size_t body_cap = 32 * 1024 * 1024;
};

class HttpPlugin final : public PagePlugin {
 public:
  HttpPlugin(HttpScope scope, core::HttpClient client, PageHttpLimits limits = {});

  [[nodiscard]] std::string_view name() const override { return "http"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            main::Reply reply) override;

  // The operation itself, on the calling thread.
  [[nodiscard]] main::Answer run(std::string_view operation, const core::json::Value& args) const;

 private:
  HttpScope scope_;
  core::HttpClient client_;
  PageHttpLimits limits_;
};

}  // namespace orlek::host
