/*
 * Checks an address from the page and passes it to the host. Each path through call sends the
 * reply once, before call returns, with the first error met or with success.
 */
#include "host/opener_plugin.hpp"

#include "host/opener_rule.hpp"

namespace orlek::host {
namespace {

struct OpenArgs {
  std::string url;
};
constexpr auto describe(std::type_identity<OpenArgs>) {
  return core::record("OpenArgs", core::field("url", &OpenArgs::url));
}

}  // namespace

void OpenerPlugin::call(std::string_view operation, const core::json::Value& args, const CallSource&,
                        main::Reply reply) {
  if (operation != "open_url") return reply.send(std::unexpected(unknown_operation(name(), operation)));
  auto decoded = decode_arguments<OpenArgs>(name(), operation, args);
  if (!decoded) return reply.send(std::unexpected(decoded.error()));
  if (auto allowed = check_opener_rule(decoded->url); !allowed) return reply.send(std::unexpected(allowed.error()));
  auto opened = host_.open_external(decoded->url);
  if (!opened) return reply.send(std::unexpected(opened.error()));
  // The answer is JSON text, so success without a value is the literal null.
  reply.send(std::string("null"));
}

}  // namespace orlek::host
