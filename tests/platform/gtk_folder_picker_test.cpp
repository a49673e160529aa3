// The GTK folder picker on a display of its own (Xvfb): requests from other threads reach the GTK main
// loop, each shows a chooser of its own, and the chooser's answer reaches the waiting thread.
#include "platform/gtk_folder_picker.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "support/temp_folder.hpp"
#include "support/virtual_display.hpp"

namespace orlek::platform {
namespace {

// Runs the GTK loop on this thread until `done` or the time is up.
template <class Done>
bool run_loop_until(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

std::vector<GtkDialog*> open_choosers() {
  std::vector<GtkDialog*> choosers;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      choosers.push_back(GTK_DIALOG(item->data));
    }
  }
  g_list_free(windows);
  return choosers;
}

TEST(GtkFolderPicker, AnswersEachWaitingThreadFromItsOwnChooser) {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  test::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  ::setenv("DISPLAY", display.name().c_str(), 1);
  ::unsetenv("GTK_USE_PORTAL");
  ::setenv("GSETTINGS_BACKEND", "memory", 1);  // no session bus here for dconf
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  test::TempFolder folder;
  const std::string chosen = folder.path().string();

  GtkFolderPicker picker;
  auto first = std::async(std::launch::async, [&] { return picker.pick_folder("Chọn thư mục game"); });
  auto second = std::async(std::launch::async, [&] { return picker.pick_folder("Chọn thư mục game hiện có"); });
  ASSERT_TRUE(run_loop_until([] { return open_choosers().size() == 2; })) << "the choosers did not appear";

  for (GtkDialog* chooser : open_choosers()) {
    const std::string title = gtk_window_get_title(GTK_WINDOW(chooser));
    if (title == "Chọn thư mục game") {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), chosen.c_str());
      ASSERT_TRUE(run_loop_until([&] {
        std::unique_ptr<gchar, decltype(&g_free)> current(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)),
                                                           g_free);
        return current && chosen == current.get();
      }));
      gtk_dialog_response(chooser, GTK_RESPONSE_ACCEPT);
    } else {
      EXPECT_EQ(title, "Chọn thư mục game hiện có");
      gtk_dialog_response(chooser, GTK_RESPONSE_CANCEL);
    }
  }
  ASSERT_TRUE(run_loop_until([&] {
    return first.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
           second.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }));
  EXPECT_EQ(first.get(), chosen);
  EXPECT_EQ(second.get(), std::nullopt);
  run_loop_until([] { return open_choosers().empty(); });
}

}  // namespace
}  // namespace orlek::platform
