/*
 * Carries out the page's file operations. call() starts a task that goes through run(), where each
 * operation decodes its arguments, has the scope judge the path, touches the disk and answers with
 * JSON text or an error text. The steps depend on that order: a path reaches the file system only
 * in the form the scope returned. The plugin keeps no state besides the scope, which run() only
 * reads, so tasks can overlap.
 */
#include "host/fs_plugin.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "core/os_error.hpp"
#include "core/record.hpp"
#include "files/beneath.hpp"
#include "files/regular_file.hpp"
#include "files/staged_file.hpp"

namespace orlek::host {
namespace {

struct PathArgs {
  std::string path;
};
constexpr auto describe(std::type_identity<PathArgs>) {
  return core::record("PathArgs", core::field("path", &PathArgs::path));
}

struct MkdirArgs {
  std::string path;
  // Left out by the page, it counts as false.
  bool recursive = false;
};
constexpr auto describe(std::type_identity<MkdirArgs>) {
  return core::record("MkdirArgs", core::field("path", &MkdirArgs::path),
                      core::defaulted_field("recursive", &MkdirArgs::recursive));
}

struct WriteArgs {
  std::string path;
  std::string contents;
};
constexpr auto describe(std::type_identity<WriteArgs>) {
  return core::record("WriteArgs", core::field("path", &WriteArgs::path),
                      core::field("contents", &WriteArgs::contents));
}

main::Answer failure(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

main::Answer FsPlugin::run(std::string_view operation, const core::json::Value& args) const {
  if (operation == "exists") {
    auto decoded = decode_arguments<PathArgs>(name(), operation, args);
    if (!decoded) return failure(decoded.error());
    auto path = scope_.anywhere(decoded->path);
    if (!path) return failure(path.error());
    std::error_code error;
    const bool found = std::filesystem::exists(*path, error);
    // A missing entry, or a file standing where a folder of the path should be, is an ordinary
    // "false". Other errors, such as a denied permission, leave the question open and are reported
    // instead.
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory) {
      return failure(core::os_error_text(error));
    }
    return std::string(found ? "true" : "false");
  }
  if (operation == "mkdir") {
    auto decoded = decode_arguments<MkdirArgs>(name(), operation, args);
    if (!decoded) return failure(decoded.error());
    auto path = scope_.anywhere(decoded->path);
    if (!path) return failure(path.error());
    std::error_code error;
    if (decoded->recursive) {
      std::filesystem::create_directories(*path, error);
    } else if (!std::filesystem::create_directory(*path, error) && !error) {
      // create_directory returns false without an error when the folder is already there. The
      // plain form turns that into a "file exists" failure, while the recursive form accepts an
      // existing folder.
      error = std::make_error_code(std::errc::file_exists);
    }
    if (error) return failure(core::os_error_text(error));
    return std::string("null");
  }
  if (operation == "read_text_file") {
    auto decoded = decode_arguments<PathArgs>(name(), operation, args);
    if (!decoded) return failure(decoded.error());
    auto relative = scope_.config_file(decoded->path);
    if (!relative) return failure(relative.error());
    auto entry = files::open_parent_beneath(scope_.config_folder(), *relative, false);
    if (!entry) return failure(core::os_error_text(entry.error().error));
    // A FIFO or device planted under a state file's name is refused at once, never waited on.
    auto content = files::read_regular_file_in(entry->folder.get(), entry->name, files::state_file_cap);
    if (!content) return failure(content.error());
    // Wrapped as a JSON string, so quotes and line breaks arrive escaped: a file holding a"b is
    // answered as "a\"b".
    return core::to_text(nlohmann::json(*content));
  }
  if (operation == "write_text_file") {
    auto decoded = decode_arguments<WriteArgs>(name(), operation, args);
    if (!decoded) return failure(decoded.error());
    auto relative = scope_.config_file(decoded->path);
    if (!relative) return failure(relative.error());
    // The contents go to a staged file and take the target's name only at commit(). A failed write
    // returns before that point, so a half-written text is never committed.
    auto staged = files::StagedFile::create_beneath(scope_.config_folder(), *relative, false);
    if (!staged) return failure(staged.error());
    if (auto written = staged->write(decoded->contents); !written) return failure(written.error());
    if (auto committed = staged->commit(); !committed) return failure(committed.error());
    return std::string("null");
  }
  return failure(unknown_operation(name(), operation));
}

void FsPlugin::call(std::string_view operation, const core::json::Value& args, const CallSource&, main::Reply reply) {
  // The task can outlast this call, so the operation's text and the arguments are copied into it.
  // The plugin itself is held by a bare pointer and must outlive its tasks.
  answer_on_task(std::move(reply), [this, operation = std::string(operation), args] { return run(operation, args); });
}

}  // namespace orlek::host
