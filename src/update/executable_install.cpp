/*
 * Swaps the running launcher's file for a new one and hands over to it. RunningProgram supplies
 * the path, the start and the exit, and Disk does the file work, so install_executable itself just
 * fixes the order of the steps and words the errors.
 */
#include "update/executable_install.hpp"

#include <cstdio>
#include <cstdlib>

#include "core/os_error.hpp"
#include "files/staging.hpp"
#include "platform/process_table.hpp"
#include "platform/spawn.hpp"

namespace orlek::update {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> ThisProgram::executable() const { return platform::running_executable_path(); }

std::expected<void, std::string> ThisProgram::start(const fs::path& program) {
  auto started = platform::start_detached_program(program.string(), {});
  if (!started) return std::unexpected(started.error());
  return {};
}

void ThisProgram::exit() {
  // _Exit skips the flushing that a normal exit does, so buffered output is written out here.
  std::fflush(nullptr);
  // Other threads are still running: no static may be destroyed under them.
  std::_Exit(0);
}

// The staged file shares the executable's folder, and so its file system, which a one-step rename
// requires.
fs::path staging_path(const fs::path& executable) { return files::staging_name(executable, ".update.part"); }

std::expected<void, std::string> install_executable(std::span<const std::byte> verified, RunningProgram& program,
                                                    files::Disk& disk) {
  const auto executable = program.executable();
  if (!executable) return std::unexpected("the running executable cannot be found: " + executable.error());
  const fs::path staged = staging_path(*executable);

  // A failed write may leave part of the file behind. The result of the removal is dropped so that
  // the caller hears of the first error.
  if (auto failed = disk.write_file(staged, verified, files::FileKind::executable)) {
    (void)disk.remove_file(staged);
    return std::unexpected("the update cannot be written beside " + executable->string() + ": " +
                           core::os_error_text(failed));
  }
  if (auto failed = disk.rename(staged, *executable)) {
    (void)disk.remove_file(staged);
    return std::unexpected("the update cannot replace " + executable->string() + ": " + core::os_error_text(failed));
  }
  // The new executable is in place; a folder that cannot be flushed cannot undo that.
  (void)disk.sync_folder(executable->parent_path());
  // Started after the rename, so the path already names the new file. On failure this process
  // keeps running, with the update in place.
  if (auto started = program.start(*executable); !started) {
    return std::unexpected("the update was installed, but " + executable->string() +
                           " could not be started: " + started.error());
  }
  program.exit();
  // Reached when a RunningProgram's exit() returns, which ThisProgram's does not.
  return {};
}

}  // namespace orlek::update
