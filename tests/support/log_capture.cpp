/*
 * Redirects log output into a mutex-guarded vector until destruction, and hands readers copies of
 * it.
 */
#include "support/log_capture.hpp"

namespace orlek::test {

LogCapture::LogCapture() {
  // The callback holds a bare `this`, so the object must outlive its registration; the destructor
  // ends it.
  core::log::set_output([this](core::log::Level level, std::string_view target, std::string_view message) {
    std::lock_guard held(mutex_);
    lines_.push_back({level, std::string(target), std::string(message)});
  });
}

LogCapture::~LogCapture() { core::log::set_output(nullptr); }

std::vector<LogCapture::Line> LogCapture::lines() const {
  std::lock_guard held(mutex_);
  return lines_;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (const auto& line : lines()) out.push_back(line.message);
  return out;
}

}  // namespace orlek::test
