// Page operations on paths: the application's configuration folder, and join, resolve, normalise,
// folder name, extension, base name and the absolute-path test.
#pragma once

#include <filesystem>

#include "host/page_plugin.hpp"

namespace orlek::host {

class PathPlugin final : public PagePlugin {
 public:
  explicit PathPlugin(std::filesystem::path config_folder) : config_folder_(std::move(config_folder)) {}
  [[nodiscard]] std::string_view name() const override { return "path"; }
  void call(std::string_view operation, const core::json::Value& args, const CallSource& source,
            app::Reply reply) override;

 private:
  std::filesystem::path config_folder_;
};

}  // namespace orlek::host
