// The GTK folder picker on a display of its own (Xvfb): requests from other threads reach the GTK main
// loop, each shows a chooser of its own, and the chooser's answer reaches the waiting thread.
#include "platform/gtk_folder_picker.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "support/temp_folder.hpp"

namespace orlek::platform {
namespace {

// An X server of the test's own, for as long as the object lives.
class VirtualDisplay {
 public:
  // Xvfb picks a free display number itself and writes it, followed by a newline, to the
  // descriptor given with -displayfd, so reading the pipe also waits until the server has come
  // that far. The parent must close its own write end before reading: if Xvfb cannot be executed,
  // the child exits with 127, the last write end closes, read returns 0 and the name stays empty.
  VirtualDisplay() {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(pipe_fds[0]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      const std::string fd = std::to_string(pipe_fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string number;
    char c;
    while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    ::close(pipe_fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    // After a failed pipe or fork pid_ is -1, and kill(-1) would signal every process this user
    // may signal, so nothing is sent then.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// Runs the GTK loop on this thread until `done` or the time is up.
template <class Done>
bool run_loop_until(Done done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // FALSE keeps the iteration from blocking when no event is pending, so the condition and the
    // deadline are looked at again about every millisecond.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  return true;
}

// The list is a fresh container around windows that GTK still owns: g_list_free releases the
// container alone, and the returned pointers are good just as long as the dialogs exist.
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
  // Declared before the picker and the futures, so the X server is stopped after both are gone.
  VirtualDisplay display;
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

  // The two requests race, so the choosers may come in either order and are told apart by title.
  for (GtkDialog* chooser : open_choosers()) {
    const std::string title = gtk_window_get_title(GTK_WINDOW(chooser));
    if (title == "Chọn thư mục game") {
      gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), chosen.c_str());
      // The chooser loads a folder asynchronously. Accepting before its file name equals the
      // chosen path could answer something else, so the loop runs until they match.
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
  // Polled with a zero wait, because a blocking get() would stop this thread, which has to keep
  // the GTK loop running for the answers to arrive.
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
