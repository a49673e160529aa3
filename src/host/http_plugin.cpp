/*
 * Carries out the page's fetch call: call moves the work to a task, and run does it from start to
 * end. The address passes the scope, the client downloads into a capped memory sink, and status,
 * headers and body are packed into one JSON text. Any step that fails ends run early with an error
 * text, so no partial answer is sent.
 */
#include "host/http_plugin.hpp"

#include <nlohmann/json.hpp>

#include "core/record.hpp"
#include "core/transfer.hpp"

namespace orlek::host {
namespace {

struct FetchArgs {
  std::string url;
};
constexpr auto describe(std::type_identity<FetchArgs>) {
  return core::record("FetchArgs", core::field("url", &FetchArgs::url));
}

main::Answer failure(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

HttpPlugin::HttpPlugin(HttpScope scope, core::HttpClient client, PageHttpLimits limits)
    : scope_(std::move(scope)), client_(std::move(client)), limits_(limits) {}

main::Answer HttpPlugin::run(std::string_view operation, const core::json::Value& args) const {
  if (operation != "fetch") return failure(unknown_operation(name(), operation));
  auto decoded = decode_arguments<FetchArgs>(name(), operation, args);
  if (!decoded) return failure(decoded.error());
  // This covers the first address only; allow_redirect below covers the later ones.
  if (auto allowed = scope_.check(decoded->url); !allowed) return failure(allowed.error());

  // Every redirect passes the scope before it is followed, so no other host is ever asked. Any status
  // answers.
  core::MemorySink body(limits_.body_cap);
  auto head =
      core::download(client_,
                     {.url = decoded->url,
                      .total_timeout = limits_.total_timeout,
                      .low_speed = limits_.low_speed,
                      .allow_redirect = [this](std::string_view next) { return scope_.check(next).has_value(); }},
                     body);
  if (!head) return failure("error sending request for url (" + decoded->url + "): " + core::describe(head.error()));
  // Should the client ever follow a redirect, its answer still has to come from inside the scope.
  if (!head->effective_url.empty()) {
    if (auto allowed = scope_.check(head->effective_url); !allowed) return failure(allowed.error());
  }

  // Starting from array() gives [] rather than null when there are no headers. Pairs, unlike
  // object keys, can repeat a name.
  nlohmann::json headers = nlohmann::json::array();
  for (const auto& [header, value] : head->headers) headers.push_back({header, value});
  // The status text is derived from the code, not taken from the server, and is empty for a code
  // without a canonical reason.
  nlohmann::json answer{
      {"status", head->status},
      {"status_text", std::string(core::canonical_reason(head->status).value_or(""))},
      {"url", head->effective_url.empty() ? decoded->url : head->effective_url},
      {"headers", std::move(headers)},
      {"body", body.take()},
  };
  return core::to_text(answer);
}

// The operation is copied into a string because the view may end before the task runs. The task
// keeps a bare this, so the plugin must outlive it.
void HttpPlugin::call(std::string_view operation, const core::json::Value& args, const CallSource&, main::Reply reply) {
  answer_on_task(std::move(reply), [this, operation = std::string(operation), args] { return run(operation, args); });
}

}  // namespace orlek::host
