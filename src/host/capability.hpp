// The capability that decides which page operations the interface may call, and from which window.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace orlek::host {

class Capability {
 public:
  Capability(std::string window, std::set<std::string, std::less<>> granted);

  // The build's capability `default`.
  static Capability configured();

  [[nodiscard]] const std::string& window() const { return window_; }
  [[nodiscard]] bool grants(std::string_view plugin, std::string_view operation) const;

 private:
  std::string window_;
  std::set<std::string, std::less<>> granted_;  // "plugin:operation"
};

}  // namespace orlek::host
