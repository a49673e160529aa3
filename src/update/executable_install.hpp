// Installing a verified update: the launcher is one self-contained executable, so the new one is
// written beside the running one, made executable and flushed to the disk, renamed over it in one step
// (the folder flushed after it), started, and this process ends. Until the rename nothing at the
// executable's path has changed; a failure before it leaves the old executable as it was and removes
// what was written beside it; a power loss leaves the old executable or the new one, never a part.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "files/disk.hpp"

namespace orlek::update {

// The program that is being updated.
class RunningProgram {
 public:
  virtual ~RunningProgram() = default;
  // The path of the executable this process runs.
  [[nodiscard]] virtual std::expected<std::filesystem::path, std::string> executable() const = 0;
  // Starts `program` on its own, with no arguments.
  virtual std::expected<void, std::string> start(const std::filesystem::path& program) = 0;
  // Ends this process with status 0; the real one never returns.
  virtual void exit() = 0;
};

// This process.
class ThisProgram final : public RunningProgram {
 public:
  [[nodiscard]] std::expected<std::filesystem::path, std::string> executable() const override;
  std::expected<void, std::string> start(const std::filesystem::path& program) override;
  [[noreturn]] void exit() override;
};

// Where the new executable is written before it replaces `executable`: a hidden file beside it.
std::filesystem::path staging_path(const std::filesystem::path& executable);

// Replaces the running executable with `verified` and hands over to it: starts the new executable and
// ends this process, so on success it returns only when `program.exit()` does.
// The writes, the rename and the removal of a failed attempt go through `disk`.
std::expected<void, std::string> install_executable(std::span<const std::byte> verified, RunningProgram& program,
                                                    files::Disk& disk = files::system_disk());

}  // namespace orlek::update
