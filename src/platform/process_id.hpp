// The launcher's own process.
#pragma once

#include <cstdint>

namespace orlek::platform {

std::uint32_t current_process_id();

}  // namespace orlek::platform
