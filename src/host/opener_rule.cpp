#include "host/opener_rule.hpp"

#include <regex>

namespace orlek::host {

std::expected<void, std::string> check_opener_rule(std::string_view url) {
  static const std::regex rule(R"(^(mailto:|tel:|https?://)\w)");
  if (std::regex_search(url.begin(), url.end(), rule)) return {};
  return std::unexpected("Not allowed to open url " + std::string(url));
}

}  // namespace orlek::host
