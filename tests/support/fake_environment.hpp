// An environment of a test's own, for the lookups that take a platform::Environment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/user_folders.hpp"

namespace orlek::test {

// Only these variables are set.
inline platform::Environment environment_of(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
    auto found = variables.find(std::string(name));
    if (found == variables.end()) return std::nullopt;
    return found->second;
  };
}

}  // namespace orlek::test
