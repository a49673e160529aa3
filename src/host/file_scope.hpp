// The page's file scope. The interface tests for files and creates folders anywhere (the game folder
// may be on any drive), but reads and writes text files only inside the application's configuration
// folder, where its state files live. Nothing else is offered: no removal, rename, copy or listing.
//
// The scope judges the path as written; the file plugin then reaches the file beneath the folder
// without following links (files/beneath.hpp), so a link planted inside the folder never leads a read
// or a write outside it.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orlek::host {

class FileScope {
 public:
  explicit FileScope(std::filesystem::path config_folder);

  // A path for an existence test or a folder creation: any absolute path.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> anywhere(std::string_view path) const;

  // A path for reading or writing a text file: a file below the configuration folder, named without
  // ".." components, answered as its "/"-separated path relative to that folder, for the beneath-root
  // helpers. "forbidden path: {path}" otherwise.
  [[nodiscard]] std::expected<std::string, std::string> config_file(std::string_view path) const;

  [[nodiscard]] const std::filesystem::path& config_folder() const { return config_folder_; }

 private:
  std::filesystem::path config_folder_;
};

}  // namespace orlek::host
