// The folder picker on GTK 3: a GtkFileChooserNative (the desktop portal's chooser where there is one),
// shown by the thread that runs the GTK main loop.
#pragma once

#include "platform/folder_picker.hpp"

namespace orlek::platform {

// Hands each request to the GTK main loop of the default main context (an idle source), where the
// chooser is created and shown without blocking the loop; the waiting caller is answered from the
// chooser's response. The window's GTK main loop must be running for a picker to appear. Called on the
// GTK thread itself, the chooser runs modally there instead.
//
// The host constructs one (it holds no state) after gtk_init and hands its address to the commands.
class GtkFolderPicker final : public FolderPicker {
 public:
  std::optional<std::string> pick_folder(std::string_view title) override;
};

}  // namespace orlek::platform
