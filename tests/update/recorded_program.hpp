// The running program, as an installation sees it in a test: its executable is a file of the test,
// and starting a program and ending the process are only written down.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "update/executable_install.hpp"

namespace orlek::update::test {

class RecordedProgram final : public RunningProgram {
 public:
  explicit RecordedProgram(std::filesystem::path executable) : executable_(std::move(executable)) {}

  [[nodiscard]] std::expected<std::filesystem::path, std::string> executable() const override { return executable_; }
  // Writes down the program and what its file holds at that moment.
  std::expected<void, std::string> start(const std::filesystem::path& program) override {
    actions.push_back("start " + program.string() + " " + orlek::test::read_file(program));
    if (start_error) return std::unexpected(*start_error);
    return {};
  }
  void exit() override { actions.push_back("exit"); }

  std::vector<std::string> actions;
  std::optional<std::string> start_error;

 private:
  std::filesystem::path executable_;
};

}  // namespace orlek::update::test
