// The backend's one logging facade: levels error, warn and info, a target per module ("orlek",
// "orlek::query"). As the launcher is configured no output is attached, so the facade is off and no
// line is formatted or written; nothing in the program depends on a log line. Tests may attach an
// output to observe what would have been logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orlek::core::log {

enum class Level { error = 1, warn = 2, info = 3 };

inline constexpr std::string_view target_main = "orlek";
inline constexpr std::string_view target_query = "orlek::query";

using Output = std::function<void(Level, std::string_view target, std::string_view message)>;

// Attaches one output (or none, which turns the facade off).
void set_output(Output output);
[[nodiscard]] bool enabled();

void write(Level level, std::string_view target, std::string_view message);

// Builds the message only when an output is attached.
template <class MakeMessage>
void lazy(Level level, std::string_view target, MakeMessage&& make) {
  if (enabled()) write(level, target, std::string(make()));
}

inline void error(std::string_view message, std::string_view target = target_main) { write(Level::error, target, message); }
inline void warn(std::string_view message, std::string_view target = target_main) { write(Level::warn, target, message); }
inline void info(std::string_view message, std::string_view target = target_main) { write(Level::info, target, message); }

}  // namespace orlek::core::log
