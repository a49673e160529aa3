// The backend's one logging facade: levels error, warn and info, a target per module ("orlek",
// "orlek::query"). As the launcher is configured no output is attached, so the facade is off and no
// line is formatted or written; nothing in the program depends on a log line. Tests may attach an
// output to observe what would have been logged.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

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

namespace detail {
inline void append_part(std::string& line, std::string_view part) { line += part; }
template <class Number>
requires std::is_arithmetic_v<Number>
void append_part(std::string& line, Number number) { line += std::to_string(number); }
}  // namespace detail

// One line made of its parts (texts and numbers, joined as they stand), put together only when an
// output is attached: a call while the log is off formats nothing.
//   core::log::line(Level::warn, target_main, "Lỗi khi đọc entry: ", text, " (", count, ")");
template <class... Parts>
void line(Level level, std::string_view target, const Parts&... parts) {
  if (!enabled()) return;
  std::string text;
  (detail::append_part(text, parts), ...);
  write(level, target, text);
}

inline void error(std::string_view message, std::string_view target = target_main) {
  write(Level::error, target, message);
}
inline void warn(std::string_view message, std::string_view target = target_main) {
  write(Level::warn, target, message);
}
inline void info(std::string_view message, std::string_view target = target_main) {
  write(Level::info, target, message);
}

}  // namespace orlek::core::log
