// The system's folder picker, as the folder dialog command asks for it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orlek::platform {

class FolderPicker {
 public:
  virtual ~FolderPicker() = default;

  // Shows a folder picker with `title` (no starting folder, no filters, no owner window) and blocks
  // until the user closes it: the chosen folder's full path, or none when it was closed without a
  // choice. Safe to call from any thread but the one that runs the pickers, from several at once; each
  // call shows a picker of its own.
  virtual std::optional<std::string> pick_folder(std::string_view title) = 0;
};

}  // namespace orlek::platform
