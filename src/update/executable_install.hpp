// Installing a verified update: the launcher is one self-contained executable, so the new one is
// written beside the running one, made executable, renamed over it in one step, started, and this
// process ends. Until the rename nothing at the executable's path has changed; a failure before it
// leaves the old executable as it was and removes what was written beside it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace orlek::update {

// The file operations of an installation.
class InstallFiles {
 public:
  virtual ~InstallFiles() = default;
  // Creates or truncates `path`, fills it with `content` and makes it executable (0755).
  virtual std::expected<void, std::string> write_executable(const std::filesystem::path& path,
                                                            std::span<const std::byte> content) = 0;
  // Renames `from` over `to` in one step.
  virtual std::expected<void, std::string> replace(const std::filesystem::path& from,
                                                   const std::filesystem::path& to) = 0;
  // Removes `path` if it is there; a failure is not reported.
  virtual void remove(const std::filesystem::path& path) = 0;
};

// The files on disk; failures are the system's texts ("Permission denied (os error 13)").
class DiskInstallFiles final : public InstallFiles {
 public:
  std::expected<void, std::string> write_executable(const std::filesystem::path& path,
                                                    std::span<const std::byte> content) override;
  std::expected<void, std::string> replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void remove(const std::filesystem::path& path) override;
};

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
std::expected<void, std::string> install_executable(std::span<const std::byte> verified, RunningProgram& program,
                                                    InstallFiles& files);

}  // namespace orlek::update
