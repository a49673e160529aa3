/*
 * Checks each page call and passes it on: the window label first, then the key, then either the
 * command sink or a granted plugin. Whoever receives the call also receives its reply, so every
 * path through route either refuses or gives the reply away. make_call_key produces the sort of
 * key that the router compares against.
 */
#include "host/call_router.hpp"

#include <array>
#include <random>

namespace orlek::host {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

}  // namespace

CallRouter::CallRouter(std::string key, Capability capability, CommandSink commands,
                       std::vector<std::unique_ptr<PagePlugin>> plugins)
    : key_(std::move(key)),
      capability_(std::move(capability)),
      commands_(std::move(commands)),
      plugins_(std::move(plugins)) {}

PagePlugin* CallRouter::find_plugin(std::string_view name) const {
  for (const auto& plugin : plugins_) {
    if (plugin->name() == name) return plugin.get();
  }
  return nullptr;
}

void CallRouter::route(PageCall call) {
  // Uses call.reply in place, so it may run only while the reply has not been moved on.
  const auto refuse = [&](std::string text) { call.reply.send(std::unexpected(std::move(text))); };
  if (call.source.window_label != capability_.window()) {
    return refuse("call refused: window " + call.source.window_label + " has no capability");
  }
  // An unset key refuses everything; otherwise a call with an empty key would match it.
  if (key_.empty() || call.key != key_) return refuse("call refused: the call does not carry this start's key");

  if (!call.cmd.starts_with(plugin_prefix)) {
    main::CommandCall command{std::move(call.cmd), std::move(call.args),
                              main::CallerWindow{std::move(call.source.window_label)}, std::move(call.reply)};
    commands_(std::move(command));
    return;
  }
  // For "plugin:fs|exists" the target is "fs|exists", the bar is at 2, and the parts are "fs" and
  // "exists". All are views into call.cmd, which must stay unmoved from here on.
  const std::string_view target = std::string_view(call.cmd).substr(plugin_prefix.size());
  const auto bar = target.find('|');
  if (bar == std::string_view::npos) return refuse("Command " + call.cmd + " not found");
  const auto plugin_name = target.substr(0, bar);
  const auto operation = target.substr(bar + 1);
  PagePlugin* plugin = find_plugin(plugin_name);
  if (plugin == nullptr) return refuse("plugin " + std::string(plugin_name) + " not found");
  if (!capability_.grants(plugin_name, operation)) {
    return refuse(std::string(plugin_name) + "." + std::string(operation) + " not allowed");
  }
  // The operation, arguments and source belong to this call and end with it; a plugin that answers
  // later needs copies.
  plugin->call(operation, call.args, call.source, std::move(call.reply));
}

std::string make_call_key() {
  std::random_device source;
  std::array<std::uint32_t, 4> words{};
  for (auto& word : words) word = source();
  static constexpr char digits[] = "0123456789abcdef";
  std::string key;
  for (auto word : words) {
    // Highest four bits first, with leading zeros kept: 0x1f becomes "0000001f", so four words
    // always make 32 digits.
    for (int shift = 28; shift >= 0; shift -= 4) key += digits[(word >> shift) & 0xF];
  }
  return key;
}

}  // namespace orlek::host
