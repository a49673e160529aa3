// Collects what the logging facade would write while it lives, in place of its output.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/log.hpp"

namespace orlek::test {

class LogCapture {
 public:
  struct Line {
    core::log::Level level;
    std::string target;
    std::string message;
  };

  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // What was written so far, in order; the lines may come from any thread.
  [[nodiscard]] std::vector<Line> lines() const;
  [[nodiscard]] std::vector<std::string> messages() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace orlek::test
