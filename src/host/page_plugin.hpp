// A page plugin: the operations of one area (paths, events, window, files, HTTP, opening, updates)
// that the page calls as "plugin:{name}|{operation}". The call router has already checked the caller
// and the capability; the plugin checks its scope and answers through the reply exactly once, on
// whatever thread suits the operation.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/json_value.hpp"
#include "core/record.hpp"
#include "core/tasks.hpp"
#include "host/page_call.hpp"

namespace orlek::host {

class PagePlugin {
 public:
  virtual ~PagePlugin() = default;
  [[nodiscard]] virtual std::string_view name() const = 0;
  virtual void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
                    main::Reply reply) = 0;
};

// The arguments of one operation, decoded as a record; the failure names the operation.
template <class T>
std::expected<T, std::string> decode_arguments(std::string_view plugin, std::string_view operation,
                                               const core::json::Value& args) {
  auto decoded = core::decode_value<T>(args);
  if (!decoded) {
    return std::unexpected("invalid args for " + std::string(plugin) + "." + std::string(operation) + ": " +
                           decoded.error());
  }
  return decoded;
}

// Runs `work` on a task of its own and answers with its result; should no thread start, the dropped
// reply answers the call with its own failure text.
inline void answer_on_task(main::Reply reply, std::function<main::Answer()> work) {
  core::spawn_task(
      [reply = std::make_shared<main::Reply>(std::move(reply)), work = std::move(work)] { reply->send(work()); });
}

// The refusal of an operation that the plugin does not offer.
inline std::string unknown_operation(std::string_view plugin, std::string_view operation) {
  return "plugin " + std::string(plugin) + " has no operation " + std::string(operation);
}

}  // namespace orlek::host
