/*
 * Decides whether a plugin operation is granted by looking up its joined name in a set fixed at
 * construction, which configured() fills from the build's constants.
 */
#include "host/capability.hpp"

#include "config/application.hpp"

namespace orlek::host {

Capability::Capability(std::string window, std::set<std::string, std::less<>> granted)
    : window_(std::move(window)), granted_(std::move(granted)) {}

Capability Capability::configured() {
  return Capability(
      std::string(config::capability_window),
      std::set<std::string, std::less<>>(config::granted_operations.begin(), config::granted_operations.end()));
}

bool Capability::grants(std::string_view plugin, std::string_view operation) const {
  std::string key;
  key.reserve(plugin.size() + 1 + operation.size());
  // "fs" and "exists" are looked up as "fs:exists", and only an exact match grants.
  key.append(plugin).append(":").append(operation);
  return granted_.contains(key);
}

}  // namespace orlek::host
