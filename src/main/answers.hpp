// Turning a command's result into the answer the page receives.
#pragma once

#include <expected>
#include <string>

#include "core/record.hpp"
#include "main/command_call.hpp"

namespace orlek::main {

inline Answer to_answer(const std::expected<void, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return std::string("null");
}

template <class T>
Answer to_answer(const std::expected<T, std::string>& result) {
  if (!result) return std::unexpected(result.error());
  return core::to_text(core::to_json(*result));
}

}  // namespace orlek::main
