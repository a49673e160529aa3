#include "update/executable_install.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "core/file_writer.hpp"
#include "core/os_error.hpp"
#include "platform/process_table.hpp"
#include "platform/spawn.hpp"

namespace orlek::update {

namespace fs = std::filesystem;

std::expected<void, std::string> DiskInstallFiles::write_executable(const fs::path& path,
                                                                    std::span<const std::byte> content) {
  auto writer = core::BufferedFileWriter::create(path, 1024 * 1024);
  if (!writer) return std::unexpected(writer.error());
  if (auto written = writer->write(content); !written) return written;
  if (auto flushed = writer->flush(); !flushed) return flushed;
  std::error_code error;
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                  error);
  if (error) return std::unexpected(core::os_error_text(error));
  return {};
}

std::expected<void, std::string> DiskInstallFiles::replace(const fs::path& from, const fs::path& to) {
  std::error_code error;
  fs::rename(from, to, error);
  if (error) return std::unexpected(core::os_error_text(error));
  return {};
}

void DiskInstallFiles::remove(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

std::expected<fs::path, std::string> ThisProgram::executable() const { return platform::running_executable_path(); }

std::expected<void, std::string> ThisProgram::start(const fs::path& program) {
  auto started = platform::start_detached_program(program.string(), {});
  if (!started) return std::unexpected(started.error());
  return {};
}

void ThisProgram::exit() {
  std::fflush(nullptr);
  // Other threads are still running: no static may be destroyed under them.
  std::_Exit(0);
}

fs::path staging_path(const fs::path& executable) {
  return executable.parent_path() / ("." + executable.filename().string() + ".update.part");
}

std::expected<void, std::string> install_executable(std::span<const std::byte> verified, RunningProgram& program,
                                                    InstallFiles& files) {
  const auto executable = program.executable();
  if (!executable) return std::unexpected("the running executable cannot be found: " + executable.error());
  const fs::path staged = staging_path(*executable);

  if (auto written = files.write_executable(staged, verified); !written) {
    files.remove(staged);
    return std::unexpected("the update cannot be written beside " + executable->string() + ": " + written.error());
  }
  if (auto replaced = files.replace(staged, *executable); !replaced) {
    files.remove(staged);
    return std::unexpected("the update cannot replace " + executable->string() + ": " + replaced.error());
  }
  if (auto started = program.start(*executable); !started) {
    return std::unexpected("the update was installed, but " + executable->string() +
                           " could not be started: " + started.error());
  }
  program.exit();
  return {};
}

}  // namespace orlek::update
