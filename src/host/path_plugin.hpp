// Page operations on paths: the application's configuration folder and the user's home folder, and join, resolve, normalise,
// folder name, extension, base name and the absolute-path test.
#pragma once

#include <filesystem>

#include "host/page_plugin.hpp"

namespace orlek::host {

class PathPlugin final : public PagePlugin {
 public:
  PathPlugin(std::filesystem::path config_folder, std::filesystem::path home_folder)
      : config_folder_(std::move(config_folder)), home_folder_(std::move(home_folder)) {}
  [[nodiscard]] std::string_view name() const override { return "path"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            main::Reply reply) override;

 private:
  std::filesystem::path config_folder_;
  std::filesystem::path home_folder_;
};

}  // namespace orlek::host
