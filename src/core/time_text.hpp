// Time stamps as the backend writes them.
#pragma once

#include <chrono>
#include <string>

namespace orlek::core {

using SystemTime = std::chrono::system_clock::time_point;

// RFC 3339 in UTC with the offset written "+00:00": "2026-12-16T08:40:35+00:00", and a fraction of the
// second only when it is not zero, in 3, 6 or 9 digits ("…35.120+00:00", "…35.000001+00:00").
std::string rfc3339_utc(SystemTime time);

// Folder stamp "%Y%m%d_%H%M%S" in UTC: "20261216_084035".
std::string folder_stamp_utc(SystemTime time);

// A source of the current time, so that tests can fix it.
class Clock {
 public:
  virtual ~Clock() = default;
  [[nodiscard]] virtual SystemTime now() const = 0;
};

class SystemClock final : public Clock {
 public:
  [[nodiscard]] SystemTime now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace orlek::core
