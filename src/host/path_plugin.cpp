/*
 * Answers the page's path operations on the calling thread, before the call returns. Each
 * operation decodes its arguments into one of three small records, works on the path as text and
 * gives back JSON text or a failure. None looks at whether a path exists; only "resolve" asks the
 * system for anything, namely the current folder.
 */
#include "host/path_plugin.hpp"

#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/os_error.hpp"
#include "core/record.hpp"

namespace orlek::host {
namespace {

struct DirectoryArgs {
  std::string directory;
  std::optional<std::string> path;
};
constexpr auto describe(std::type_identity<DirectoryArgs>) {
  return core::record("DirectoryArgs", core::field("directory", &DirectoryArgs::directory),
                      core::defaulted_field("path", &DirectoryArgs::path));
}

struct PathsArgs {
  std::vector<std::string> paths;
};
constexpr auto describe(std::type_identity<PathsArgs>) {
  return core::record("PathsArgs", core::field("paths", &PathsArgs::paths));
}

// Shared by the operations that take a single path; only "basename" reads `ext`.
struct PathArgs {
  std::string path;
  std::optional<std::string> ext;
};
constexpr auto describe(std::type_identity<PathArgs>) {
  return core::record("PathArgs", core::field("path", &PathArgs::path), core::defaulted_field("ext", &PathArgs::ext));
}

main::Answer text_answer(const std::filesystem::path& path) { return core::to_text(nlohmann::json(path.string())); }

main::Answer failure(std::string text) { return std::unexpected(std::move(text)); }

// Joins the parts in order (an absolute part starts afresh) and normalises the result.
std::filesystem::path joined(const std::vector<std::string>& parts) {
  std::filesystem::path path;
  for (const auto& part : parts) path /= part;
  // This works on the text alone: "a/./b/../c" becomes "a/c" without following symbolic links.
  auto normal = path.lexically_normal();
  // Only an empty list, or one of empty texts, leaves nothing here; "." keeps the answer a usable
  // path.
  return normal.empty() ? std::filesystem::path(".") : normal;
}

}  // namespace

void PathPlugin::call(std::string_view operation, const core::json::Value& args, const CallSource&, main::Reply reply) {
  // Every branch returns its answer from here, so the reply is sent at one place and exactly once.
  const auto run = [&]() -> main::Answer {
    if (operation == "resolve_directory") {
      auto decoded = decode_arguments<DirectoryArgs>(name(), operation, args);
      if (!decoded) return failure(decoded.error());
      const std::filesystem::path* base = decoded->directory == "AppConfig" ? &config_folder_
                                          : decoded->directory == "Home"    ? &home_folder_
                                                                            : nullptr;
      if (base == nullptr) return failure("unknown base folder " + decoded->directory);
      // Without a path the folder is given back as it was configured, not normalised.
      if (!decoded->path) return text_answer(*base);
      return text_answer(joined({base->string(), *decoded->path}));
    }
    if (operation == "join" || operation == "resolve") {
      auto decoded = decode_arguments<PathsArgs>(name(), operation, args);
      if (!decoded) return failure(decoded.error());
      if (operation == "join") return text_answer(joined(decoded->paths));
      std::error_code error;
      auto base = std::filesystem::current_path(error);
      if (error) return failure(core::os_error_text(error));
      // The current folder goes first, so relative parts land under it: in /w, ["a", "../b"] gives
      // /w/b. An absolute part later in the list drops it.
      decoded->paths.insert(decoded->paths.begin(), base.string());
      return text_answer(joined(decoded->paths));
    }
    // Each operation from here on takes one path, so the arguments are decoded before the name is
    // told apart.
    auto decoded = decode_arguments<PathArgs>(name(), operation, args);
    if (!decoded) return failure(decoded.error());
    const std::filesystem::path path(decoded->path);
    if (operation == "normalize") return text_answer(joined({decoded->path}));
    if (operation == "is_absolute") return std::string(path.is_absolute() ? "true" : "false");
    if (operation == "dirname") {
      auto parent = path.lexically_normal().parent_path();
      // A bare name such as "a.txt" has no folder part and is refused.
      if (parent.empty()) return failure("path does not have a parent");
      return text_answer(parent);
    }
    if (operation == "extname") {
      auto extension = path.extension().string();
      // The extension comes with its dot: "a.tar.gz" gives ".gz", answered as "gz". "a." gives
      // only the dot, and "a" or ".profile" nothing, so these fail.
      if (extension.size() < 2) return failure("path does not have an extension");
      return text_answer(extension.substr(1));
    }
    if (operation == "basename") {
      auto base = path.lexically_normal().filename();
      // A trailing slash leaves the file name empty: for "/a/b/" the parent is "/a/b", whose name
      // is "b". The root has no name either way and fails below.
      if (base.empty()) base = path.lexically_normal().parent_path().filename();
      auto text = base.string();
      if (text.empty()) return failure("path does not have a base name");
      // The ending is compared as given, dot included: "a.txt" with ".txt" gives "a". A name equal
      // to the ending stays whole, so the answer is never empty.
      if (decoded->ext && !decoded->ext->empty() && text.size() > decoded->ext->size() &&
          text.ends_with(*decoded->ext)) {
        text.resize(text.size() - decoded->ext->size());
      }
      return text_answer(text);
    }
    return failure(unknown_operation(name(), operation));
  };
  reply.send(run());
}

}  // namespace orlek::host
