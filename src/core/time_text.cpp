/*
 * Turns a system clock time into UTC text: split cuts it into whole seconds and leftover
 * nanoseconds, utc_text formats the seconds, and only rfc3339_utc writes the leftover as a
 * fraction.
 */
#include "core/time_text.hpp"

#include <cstdio>
#include <ctime>

namespace orlek::core {
namespace {

// Splits a time into whole seconds since the epoch (floored) and the nanoseconds past them.
std::pair<std::time_t, long long> split(std::chrono::sys_time<std::chrono::nanoseconds> time) {
  // Flooring, unlike a truncating cast, keeps the remainder from going negative before 1970: -0.5
  // s becomes -1 and 500,000,000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  return {static_cast<std::time_t>(seconds.time_since_epoch().count()), (time - seconds).count()};
}

std::string utc_text(std::time_t seconds, const char* format) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char buffer[64];
  std::size_t length = std::strftime(buffer, sizeof buffer, format, &parts);
  return std::string(buffer, length);
}

}  // namespace

std::string rfc3339_utc(SystemTime time) {
  auto [seconds, nanos] = split(std::chrono::time_point_cast<std::chrono::nanoseconds>(time));
  std::string out = utc_text(seconds, "%Y-%m-%dT%H:%M:%S");
  if (nanos != 0) {
    char fraction[32];
    // Takes the shortest form that loses nothing: 120,000,000 ns gives .120, while 1,000 ns gives
    // .000001.
    if (nanos % 1'000'000 == 0)
      std::snprintf(fraction, sizeof fraction, ".%03lld", nanos / 1'000'000);
    else if (nanos % 1'000 == 0)
      std::snprintf(fraction, sizeof fraction, ".%06lld", nanos / 1'000);
    else
      std::snprintf(fraction, sizeof fraction, ".%09lld", nanos);
    out += fraction;
  }
  return out + "+00:00";
}

std::string folder_stamp_utc(SystemTime time) {
  return utc_text(split(std::chrono::time_point_cast<std::chrono::nanoseconds>(time)).first, "%Y%m%d_%H%M%S");
}

}  // namespace orlek::core
